// Every text the builder shows, in Chinese and in English. The source is UTF-8; the Windows
// builder is compiled with -fexec-charset=CP936, so there these literals are code page 936
// bytes, as the ANSI message-box functions want them (the English texts are plain ASCII). The
// native builder keeps them in UTF-8 for the terminal.
//
// The language is chosen once for the whole process, at start-up and before any other thread
// runs: the native tool from its locale (LanguageFromLocale), the Windows builder from its user
// interface language. Until then it is Chinese. Every message is read the same way:
//
//     ShowError(FormatText(msg::Text(msg::kSourceMissing), {source}));
#ifndef STOWKIT_BUILDER_U_MESSAGES_H
#define STOWKIT_BUILDER_U_MESSAGES_H

#include <cstring>

namespace stowkit::msg {

// Text compares with English alone, so a further language added here would show Chinese until Text
// and Message know it too.
enum class Language { Chinese, English };

// One message: the same text in both languages, with the same placeholders and line breaks.
struct Message {
  // The messages below are initialized by position, Chinese first. Swapped texts would still
  // compile and show the wrong language. A new message also has to be entered in kAllMessages by
  // hand, or the checks do not see it.
  const char* zh;
  const char* en;
};

namespace detail {
// An inline variable is one object shared by all source files that include this header. It is a
// plain value without synchronization, which is why it must be set before other threads start.
inline Language chosenLanguage = Language::Chinese;
}  // namespace detail

// A change affects later calls of Text only; pointers handed out before keep their language.
inline void SetLanguage(Language language) { detail::chosenLanguage = language; }
inline Language CurrentLanguage() { return detail::chosenLanguage; }

// A message's text in the chosen language.
inline const char* Text(const Message& message) {
  // The result points to a string literal, so it stays valid for the whole process and is not
  // freed. It is a raw pattern: the places are still to be filled by FormatText.
  return detail::chosenLanguage == Language::English ? message.en : message.zh;
}

// The language of messages as gettext picks the locale of LC_MESSAGES: the first of LC_ALL,
// LC_MESSAGES and LANG that is set and not empty names it. "zh" and "zh_*" (any territory,
// code set or modifier) give Chinese; everything else, "C", "C.UTF-8", "POSIX" and no value
// at all included, gives English.
inline Language LanguageFromLocale(const char* lcAll, const char* lcMessages, const char* lang) {
  const char* name = nullptr;
  for (const char* v : {lcAll, lcMessages, lang}) {
    // Null and empty both count as not set: LC_ALL "" with LC_MESSAGES "zh_CN.UTF-8" and LANG
    // "en_US" gives Chinese. The first usable value settles it even when it is not Chinese, so
    // LC_ALL "C" with LANG "zh_CN" gives English.
    if (v && *v) {
      name = v;
      break;
    }
  }
  // strncmp stops at the terminator, so a one-letter name is no problem. The comparison is
  // case-sensitive: "ZH_CN" gives English.
  if (!name || std::strncmp(name, "zh", 2) != 0) return Language::English;
  // Two characters have matched by now, so index 2 is at worst the terminator and may be read.
  const char next = name[2];
  // The character after "zh" must end the language part; otherwise a longer code such as "zho"
  // would pass as Chinese.
  return next == '\0' || next == '_' || next == '.' || next == '@' ? Language::Chinese
                                                                     : Language::English;
}

// Captions of the four message boxes.
inline constexpr Message kCaptionError = {"错误", "Error"};
inline constexpr Message kCaptionInfo = {"信息", "Information"};
inline constexpr Message kCaptionWarning = {"警告", "Warning"};
inline constexpr Message kCaptionConfirm = {"确认", "Confirmation"};

// The dialog module's texts: the four message-box captions, then the About box's.
inline constexpr Message kDialogTexts[11] = {
    kCaptionError,
    kCaptionInfo,
    kCaptionWarning,
    kCaptionConfirm,
    {"关于", "About"},
    {"Version", "Version"},
    {"简体中文翻译: Stowkit 翻译组  ", "Simplified Chinese translation: Stowkit translation team  "},
    {"Copyright (C) Larchwood", "Copyright (C) Larchwood"},
    {"Web", "Web"},
    {"E-mail", "E-mail"},
    {"OK", "OK"},
};
// These numbers index kDialogTexts and are kept in step with it by hand. The captions take 0 to 3,
// so the About texts start at 4; an entry inserted before them shifts all that follow.
inline constexpr int kTextAboutCaption = 4;
inline constexpr int kTextVersion = 5;
inline constexpr int kTextCredit = 6;
inline constexpr int kTextCopyright = 7;
inline constexpr int kTextWeb = 8;
inline constexpr int kTextEmail = 9;
// The last of the 11 entries; a text added to the array needs both a larger array size and a new
// index.
inline constexpr int kTextOk = 10;

// The maker's addresses (lweb shows the web address, the About box adds its page name), and
// the translator's page that ldonate opens.
inline constexpr char kMakerWebAddress[] = "https://larchwood.example";
inline constexpr char kMakerEmailAddress[] = "info@larchwood.example";
inline constexpr char kTranslatorPage[] = "https://translation.example/stowkit/";

// Start-up.
inline constexpr Message kProgramDamaged = {
    "内部错误\r\n该程序已损坏",
    "Internal error\r\nThe program is damaged"};

// Command-line switches.
inline constexpr Message kLevelInvalid = {
    "压缩级别无效: %s\r\n\r\n请使用 -l1 (最快) 到 -l12 (文件最小), 默认值为 -l9",
    "Invalid compression level: %s\r\n\r\nUse -l1 (fastest) to -l12 (smallest file); the default is -l9"};

// Validation in PrepareBuild.
inline constexpr Message kSourceMissing = {
    "源文件夹不存在\r\n\r\n%s",
    "The source folder does not exist\r\n\r\n%s"};
// Reports a path that does not exist, while kExecutableOutside is for one that lies outside the
// source folder.
inline constexpr Message kExecutableMissing = {
    "可执行文件不存在\r\n\r\n%s",
    "The executable file does not exist\r\n\r\n%s"};
// The executable comes first, then the source folder. FormatText fills places by position, so a
// translation cannot swap them. OneLine gives "The executable file /x/a.exe is not in the source
// folder /src": the lower-case "is" marks a continued sentence, so the blank line before it
// becomes a blank and not ": ".
inline constexpr Message kExecutableOutside = {
    "可执行文件\r\n%s\r\n\r\n不在源文件夹中\r\n%s",
    "The executable file\r\n%s\r\n\r\nis not in the source folder\r\n%s"};
// In English OneLine joins these lines with ". ", because a letter is followed by a capital: "The
// target file already exists. Overwrite it?"
inline constexpr Message kTargetExists = {
    "目标文件已存在\r\n是否覆盖?",
    "The target file already exists\r\nOverwrite it?"};

// The build job.
inline constexpr Message kInitializing = {"初始化...", "Initializing..."};
// The progress dialog's source line while the source folder is scanned.
inline constexpr Message kScanning = {"正在扫描源文件夹: %s 个文件夹, %s 个文件",
                                      "Scanning the source folder: %s folders, %s files"};
// A build cancelled during the scan, before anything was written.
inline constexpr Message kScanCancelled = {"自解压文件已中止", "SFX file aborted"};
// The cancel messages differ in what they promise about the target: kScanCancelled says nothing of
// it, this one says it is deleted, and kBuildCancelledTargetKept says the earlier file is still
// there. The choice must match what was really done.
inline constexpr Message kBuildCancelled = {
    "自解压文件已中止\r\n目标自解压文件已被删除",
    "SFX file aborted\r\nThe target SFX file has been deleted"};
inline constexpr Message kBuildCancelledTargetKept = {
    "自解压文件已中止\r\n原有的目标文件保持不变",
    "SFX file aborted\r\nThe existing target file is unchanged"};
inline constexpr Message kBuildDone = {"自解压文件已成功创建", "SFX file created successfully"};
// Same words as kCaptionError but an object of its own, so rewording one leaves the other alone.
inline constexpr Message kCompressionError = {"错误", "Error"};

// Limits of the file format and scan failures (named file, then the reason).
inline constexpr Message kSourceFileTooLarge = {
    "源文件太大, 无法存入自解压文件 (上限 2 GB = 2147483648 字节)\r\n\r\n%s",
    "The source file is too large for an SFX file (the limit is 2 GB = 2147483648 bytes)\r\n\r\n%s"};
// The limit is 2^31 bytes, one more than a signed 32-bit number can hold. It is written out in the
// texts here and in kSourceFileTooLarge, so a changed limit means editing both messages in both
// languages.
inline constexpr Message kSfxTooLarge = {
    "自解压文件将超过 2 GB 的上限 (2147483648 字节), 已停止创建\r\n\r\n%s",
    "The SFX file would exceed the limit of 2 GB (2147483648 bytes); the build was stopped\r\n\r\n%s"};
inline constexpr Message kFolderUnlistable = {
    "无法列出文件夹的内容\r\n\r\n%s",
    "Cannot list the contents of the folder\r\n\r\n%s"};
inline constexpr Message kNameInvalidOnWindows = {
    "文件名含有 Windows 不允许的字符\r\n\r\n%s",
    "The file name contains characters that Windows does not allow\r\n\r\n%s"};
// The code page comes first, then the name. FormatText treats %d like %s, so the number has to be
// passed as text.
inline constexpr Message kNameNotInCodePage = {
    "文件名无法用代码页 %d 表示\r\n\r\n%s",
    "The file name cannot be written in code page %d\r\n\r\n%s"};
// Both names are shown, since either one alone would not tell the user what it collides with.
inline constexpr Message kNamesDifferInCase = {
    "两个名称仅大小写不同, 在 Windows 上会冲突\r\n\r\n%s\r\n%s",
    "Two names differ only in case and would collide on Windows\r\n\r\n%s\r\n%s"};
// Takes its arguments in the order of kNameNotInCodePage: the code page, then the text that cannot
// be converted.
inline constexpr Message kTextNotInCodePage = {
    "参数无法用代码页 %d 表示\r\n\r\n%s",
    "The parameter cannot be written in code page %d\r\n\r\n%s"};
inline constexpr Message kFolderLoop = {
    "文件夹链接指向它自己所在的上级文件夹, 会无限循环\r\n\r\n%s",
    "A folder link points to a folder that contains it, which would loop forever\r\n\r\n%s"};
// The length in bytes comes first, then the path. Bytes are not characters: in a double-byte code
// page, 130 Chinese characters already take 260 bytes and exceed the limit of 256.
inline constexpr Message kNameTooLong = {
    "路径太长, Windows 无法解压 (%d 字节, 上限 256 字节)\r\n\r\n%s",
    "The path is too long for Windows to extract (%d bytes, the limit is 256 bytes)\r\n\r\n%s"};
// Windows reserves names such as CON, NUL and COM1 in any folder, so opening one reaches the
// device and not a file.
inline constexpr Message kNameIsDevice = {
    "文件名是 Windows 的设备名, 无法解压为文件\r\n\r\n%s",
    "The file name is a Windows device name and cannot be extracted as a file\r\n\r\n%s"};
// On extraction "a." would become "a", which is another name and may collide with a file really
// called "a".
inline constexpr Message kNameEndsWithDotOrBlank = {
    "文件名以点或空格结尾, Windows 解压时会去掉它们\r\n\r\n%s",
    "The file name ends in a dot or a blank, which Windows removes on extraction\r\n\r\n%s"};
// A notice about omitted files, not a failure. If several paths go into the one place, they must
// be joined with CR LF; OneLine would show a lone line feed as \x0A.
inline constexpr Message kSpecialFilesSkipped = {
    "以下文件不是普通文件 (管道、设备或套接字), 没有存入自解压文件\r\n\r\n%s",
    "These files are no plain files (pipes, devices or sockets) and were not stored in the SFX file\r\n\r\n%s"};
// The text says "may" because the temporary folder's own path is added in front: 250 stored bytes
// behind a 30-byte folder make 280, beyond the usual 260.
inline constexpr Message kLongestPathWarning = {
    "最长的存储路径有 %d 字节, 解压到临时文件夹时可能超过 Windows 的路径上限\r\n\r\n%s",
    "The longest stored path has %d bytes; extracted into the temporary folder it may exceed the Windows path limit\r\n\r\n%s"};
// Folders and empty files contribute no bytes, so a source can have many entries and still hold no
// data.
inline constexpr Message kNoDataInSource = {
    "源文件夹中没有任何数据 (只有文件夹和空文件), 这样的自解压文件无法运行\r\n\r\n%s",
    "The source folder holds no data (only folders and empty files); such an SFX file cannot run\r\n\r\n%s"};
// Concerns the stored files: the executable is not among them. kExecutableMissing and
// kExecutableOutside speak of its place on disk instead.
inline constexpr Message kExecutableNotStored = {
    "可执行文件没有存入自解压文件, 这样的自解压文件无法运行\r\n\r\n%s",
    "The executable file is not stored in the SFX file; such an SFX file cannot run\r\n\r\n%s"};

// Options that cannot give a working SFX file.
inline constexpr Message kTargetNotAFile = {
    "目标不是文件名\r\n\r\n%s",
    "The target is not a file name\r\n\r\n%s"};
inline constexpr Message kTargetIsLink = {
    "目标是符号链接 (或重解析点), 自解压文件不会写到链接所指向的文件中\r\n\r\n%s",
    "The target is a symbolic link (or a reparse point); the SFX file is not written through it into the file it leads to\r\n\r\n%s"};
// The path comes first, then the system's reason. Each follows a blank line, so OneLine puts ": "
// before both, as in "written: /out/a.exe: Permission denied".
inline constexpr Message kTargetFolderNotWritable = {
    "无法在目标文件夹中创建临时文件, 自解压文件无法写入\r\n\r\n%s\r\n\r\n%s",
    "Cannot create a temporary file in the target's folder, so the SFX file cannot be written\r\n\r\n%s\r\n\r\n%s"};
// One path is enough, as target and executable are the same file here.
inline constexpr Message kTargetIsExecutable = {
    "目标文件就是要运行的可执行文件, 会被自解压文件覆盖\r\n\r\n%s",
    "The target file is the executable to run; the SFX file would overwrite it\r\n\r\n%s"};
inline constexpr Message kCustomFolderEmpty = {
    "自定义解压文件夹 (CustomFolder) 为空, 自解压文件会解压到当前驱动器的根目录",
    "The custom extraction folder (CustomFolder) is empty; the SFX file would extract into the root of the current drive"};
// The byte count comes first and includes the final backslash: 259 bytes plus the backslash just
// fit, while 260 without one count as 261.
inline constexpr Message kCustomFolderTooLong = {
    "自定义解压文件夹太长 (%d 字节, 上限 260 字节, 含结尾的反斜杠), 截断后会解压到别的文件夹\r\n\r\n%s",
    "The custom extraction folder is too long (%d bytes, the limit is 260 bytes with the final backslash); cut, it would name another folder\r\n\r\n%s"};
// The place takes the whole switch, so the user sees which one is meant. The range is fixed in the
// text and has to follow the check that enforces it.
inline constexpr Message kThreadsSwitchInvalid = {
    "开关 %s 无效: 线程数必须是 1 到 1024 之间的整数",
    "Invalid switch %s: the number of threads must be a whole number from 1 to 1024"};
// The two English pieces are joined by the compiler into one literal, and the blank that ends the
// first keeps the words apart. The upper bound of 65536 MiB is 64 GiB, the default of 1024 MiB is
// 1 GiB.
inline constexpr Message kMemorySwitchInvalid = {
    "开关 %s 无效: 内存预算必须是 64 到 65536 之间的整数 (MiB), 默认值为 -b1024",
    "Invalid switch %s: the memory budget must be a whole number of MiB from 64 to 65536; "
    "the default is -b1024"};

// Resource patching.
inline constexpr Message kIconSourceNotAFile = {
    "图标来源不是文件, 图标和版本信息未复制\r\n\r\n%s",
    "The icon source is not a file; the icon and version information were not copied\r\n\r\n%s"};
// The file comes first, then the reason. Icon and version information have separate messages, so a
// failure of one can be told without claiming the other failed too.
inline constexpr Message kIconNotCopied = {
    "无法将图标复制到自解压文件\r\n\r\n%s\r\n\r\n%s",
    "Cannot copy the icon into the SFX file\r\n\r\n%s\r\n\r\n%s"};
inline constexpr Message kVersionNotCopied = {
    "无法将版本信息复制到自解压文件\r\n\r\n%s\r\n\r\n%s",
    "Cannot copy the version information into the SFX file\r\n\r\n%s\r\n\r\n%s"};
// Unlike the icon and version messages, this one also states that the target is gone, so it fits
// only after the file has been deleted.
inline constexpr Message kManifestNotWritten = {
    "无法将提升权限的清单写入自解压文件, 目标自解压文件已被删除\r\n\r\n%s",
    "Cannot write the elevation manifest into the SFX file; the target SFX file has been deleted\r\n\r\n%s"};
inline constexpr Message kSourceDateInvalid = {
    "环境变量 SOURCE_DATE_EPOCH 的值不是秒数: %s",
    "The value of the environment variable SOURCE_DATE_EPOCH is not a number of seconds: %s"};

// Failed file operations of a build: what was being done, the file, and the system's own
// description of the error.
inline constexpr Message kOpenSourceFailed = {
    "无法打开源文件\r\n\r\n%s\r\n\r\n%s",
    "Cannot open the source file\r\n\r\n%s\r\n\r\n%s"};
inline constexpr Message kReadSourceFailed = {
    "无法读取源文件\r\n\r\n%s\r\n\r\n%s",
    "Cannot read the source file\r\n\r\n%s\r\n\r\n%s"};
// There is one place and none for a system reason: reading past the end of a file is a short read,
// which sets no system error to describe.
inline constexpr Message kSourceShrank = {
    "源文件比扫描时短, 在创建自解压文件期间被改动了 (读取超出文件末尾)\r\n\r\n%s",
    "The source file is shorter than when it was listed: it changed during the build (read beyond end of file)\r\n\r\n%s"};
inline constexpr Message kWriteTargetFailed = {
    "无法写入目标文件\r\n\r\n%s\r\n\r\n%s",
    "Cannot write the target file\r\n\r\n%s\r\n\r\n%s"};
// Takes the same two arguments as kWriteTargetFailed, path and reason, so a caller can pick either
// message with one argument list.
inline constexpr Message kTargetDiskFull = {
    "磁盘已满, 无法写入目标文件\r\n\r\n%s\r\n\r\n%s",
    "The disk is full; the target file cannot be written\r\n\r\n%s\r\n\r\n%s"};
inline constexpr Message kReplaceTargetFailed = {
    "无法用新的自解压文件替换目标文件\r\n\r\n%s\r\n\r\n%s",
    "Cannot replace the target file by the new SFX file\r\n\r\n%s\r\n\r\n%s"};

// The native tool's command line, output and commands (stowkit on Linux).
inline constexpr Message kUsage = {
    "用法: stowkit [开关] 源 目标 [可执行文件] [自定义文件夹] [命令行参数] (参见 stowkit --help)",
    "usage: stowkit [switches] SOURCE TARGET [EXECUTABLE] [CUSTOM-FOLDER] [PARAMETERS]"
    " (see stowkit --help)"};
// The quotes keep an empty option or one with blanks at its ends visible.
inline constexpr Message kUnknownOption = {"未知选项 '%s' (参见 stowkit --help)",
                                           "unknown option '%s' (see stowkit --help)"};
// The option comes first, then the command that does not accept it.
inline constexpr Message kUnknownOptionForCommand = {
    "选项 '%s' 不能用于 %s (参见 stowkit --help)", "unknown option '%s' for %s (see stowkit --help)"};
inline constexpr Message kOptionNeedsValue = {"选项 %s 需要一个值", "%s needs a value"};
// Four places in order: option, lowest value, highest value, and what was given. {"-x", "1", "9",
// "12"} gives "-x must be 1 to 9 (not '12')".
inline constexpr Message kOptionRange = {"%s 必须是 %s 到 %s 之间的整数 (而不是 '%s')",
                                         "%s must be %s to %s (not '%s')"};
inline constexpr Message kCodePageUnknown = {"--codepage %s 不是本系统可以转换的代码页",
                                             "--codepage %s is not a code page this system can convert"};
inline constexpr Message kTooManyParameters = {"多余的参数 '%s' (参见 stowkit --help)",
                                               "too many parameters: '%s' (see stowkit --help)"};
// The two names are equal partners, so their order does not change the meaning.
inline constexpr Message kCommandsCombined = {"%s 和 %s 不能同时使用", "%s and %s cannot be combined"};
// Here order matters: the first option is the one that depends on the second.
inline constexpr Message kOptionGoesWith = {"%s 只能与 %s 一起使用", "%s goes with %s"};
inline constexpr Message kUsageList = {"用法: stowkit --list 文件.exe [--json]",
                                       "usage: stowkit --list FILE.exe [--json]"};
inline constexpr Message kUsageVerify = {"用法: stowkit --verify 文件.exe",
                                         "usage: stowkit --verify FILE.exe"};
inline constexpr Message kUsageExtract = {"用法: stowkit --extract 文件.exe 文件夹 [--overwrite]",
                                          "usage: stowkit --extract FILE.exe FOLDER [--overwrite]"};
inline constexpr Message kSourceIsFile = {"%s 是文件, 不是文件夹", "%s is a file, not a folder"};
// The single place suits the reason that FinishStdout returns.
inline constexpr Message kStdoutFailed = {"无法写入标准输出: %s", "cannot write to standard output: %s"};
// Worded as the answer to a question and not as a sentence of its own: without a terminal, the
// answer is no.
inline constexpr Message kNoTerminalToAnswer = {"否 (没有可以回答的终端)", "N (no terminal to answer on)"};
// The file comes first, then what interrupted it. The text promises a completed rollback, so it
// belongs after the clean-up; kInterruptedNothingExtracted is for a stop with nothing extracted.
inline constexpr Message kExtractInterrupted = {
    "%s: 已中断 (%s), 已解压的内容已删除, 原有文件保持不变",
    "%s: interrupted (%s); what was extracted is removed again, existing files are unchanged"};
inline constexpr Message kNoSuchFile = {"%s: 文件不存在", "%s: no such file"};
inline constexpr Message kIsAFolderNotSfx = {"%s: 是文件夹, 不是自解压文件",
                                             "%s: is a folder, not an SFX file"};
inline constexpr Message kNotARegularFile = {"%s: 不是普通文件", "%s: is not a regular file"};
inline constexpr Message kNotAFolder = {"%s: 已存在, 但不是文件夹", "%s: exists and is not a folder"};
// A general frame of subject, problem and code. kListDamaged takes the same three in the same
// order and only adds the word "damaged".
inline constexpr Message kProblemWithCode = {"%s: %s (代码 %s)", "%s: %s (code %s)"};
inline constexpr Message kListDamaged = {"%s: 已损坏: %s (代码 %s)", "%s: damaged: %s (code %s)"};
inline constexpr Message kVerifyIntact = {"%s: 完好: %s 个文件, %s 个文件夹, %s 字节, %s 个数据块",
                                          "%s: intact: %s files, %s folders, %s bytes in %s chunks"};
// Takes the same five arguments as kVerifyIntact, and just the unit of the last count differs.
// {"a.exe", "3", "2", "2048", "1"} gives "a.exe: intact: 3 files, 2 folders, 2048 bytes in 1
// blocks".
inline constexpr Message kVerifyIntactSolid = {
    "%s: 完好: %s 个文件, %s 个文件夹, %s 字节, %s 个固实块",
    "%s: intact: %s files, %s folders, %s bytes in %s blocks"};
inline constexpr Message kVerifyDamaged = {"%s: 已损坏: %s 个问题; 自解压程序会以代码 %s 结束",
                                           "%s: damaged: %s problems; the SFX head would end with code %s"};
// The count is part of the text, so this takes two arguments where kVerifyDamaged takes three.
// Passing {"a.exe", "1", "7"} here would show 1 as the exit code and drop the 7.
inline constexpr Message kVerifyDamagedOnce = {"%s: 已损坏: 1 个问题; 自解压程序会以代码 %s 结束",
                                               "%s: damaged: 1 problem; the SFX head would end with code %s"};
inline constexpr Message kDamagedNothingExtracted = {"%s: 已损坏: 没有解压任何内容 (代码 %s)",
                                                     "%s: damaged: nothing was extracted (code %s)"};
inline constexpr Message kNothingExtracted = {"%s: 没有解压任何内容", "%s: nothing was extracted"};
inline constexpr Message kLinkInTheWayOfFolder = {"%s: 文件夹的位置上有一个符号链接",
                                                  "%s: a symbolic link is in the way of a folder"};
inline constexpr Message kFileInTheWayOfFolder = {"%s: 文件夹的位置上有一个文件",
                                                  "%s: a file is in the way of a folder"};
// The reverse of kFileInTheWayOfFolder: the place names the path where a file should go but a
// folder stands.
inline constexpr Message kFolderInTheWayOfFile = {"%s: 文件的位置上有一个文件夹",
                                                  "%s: a folder is in the way of a file"};
inline constexpr Message kFileExists = {"%s: 已存在 (--overwrite 会替换它)",
                                        "%s: exists (--overwrite replaces it)"};
// A bare reason without a file name or a place, fit to be inserted into a frame such as
// kExtractFailed.
inline constexpr Message kSfxChangedDuringExtraction = {"自解压文件在解压期间被修改",
                                                        "the SFX file changed while it was extracted"};
inline constexpr Message kInterruptedNothingExtracted = {"%s: 已中断, 没有解压任何内容",
                                                          "%s: interrupted; nothing was extracted"};
// File, reason and code, in the order of kProblemWithCode. Like kExtractInterrupted it states that
// the extracted content is already removed.
inline constexpr Message kExtractFailed = {
    "%s: %s (代码 %s), 已解压的内容已删除, 原有文件保持不变",
    "%s: %s (code %s); what was extracted is removed again, existing files are unchanged"};
// Five places: SFX file, number of files, number of folders, bytes, destination. The destination
// comes last in both languages, although Chinese could put it elsewhere, because places are filled
// by position.
inline constexpr Message kExtracted = {"%s: %s 个文件和 %s 个文件夹 (%s 字节) 已解压到 %s",
                                       "%s: %s files and %s folders (%s bytes) extracted into %s"};
// Starts with "; " because it is a tail to be appended to another text such as kExtracted, not a
// message by itself. The count comes first, then the names.
inline constexpr Message kExtractedReplaced = {"; 已替换 %s 个原有文件: %s",
                                               "; %s existing files replaced: %s"};
// The singular form has its count in the text and takes the name alone; with the arguments of
// kExtractedReplaced it would show the count as the name.
inline constexpr Message kExtractedReplacedOne = {"; 已替换 1 个原有文件: %s",
                                                  "; 1 existing file replaced: %s"};
// The subject comes first, then the reason for the failed replacement.
inline constexpr Message kReplaceFailed = {"%s: 无法替换原有文件: %s",
                                           "%s: an existing file could not be replaced: %s"};

// Every message above, for the checks that both languages say the same.
inline constexpr const Message* kAllMessages[] = {
    &kCaptionError,
    &kCaptionInfo,
    &kCaptionWarning,
    &kCaptionConfirm,
    &kProgramDamaged,
    &kLevelInvalid,
    &kSourceMissing,
    &kExecutableMissing,
    &kExecutableOutside,
    &kTargetExists,
    &kInitializing,
    &kScanning,
    &kScanCancelled,
    &kBuildCancelled,
    &kBuildCancelledTargetKept,
    &kBuildDone,
    &kCompressionError,
    &kSourceFileTooLarge,
    &kSfxTooLarge,
    &kFolderUnlistable,
    &kNameInvalidOnWindows,
    &kNameNotInCodePage,
    &kNamesDifferInCase,
    &kTextNotInCodePage,
    &kFolderLoop,
    &kNameTooLong,
    &kNameIsDevice,
    &kNameEndsWithDotOrBlank,
    &kSpecialFilesSkipped,
    &kLongestPathWarning,
    &kNoDataInSource,
    &kExecutableNotStored,
    &kTargetNotAFile,
    &kTargetIsLink,
    &kTargetFolderNotWritable,
    &kTargetIsExecutable,
    &kCustomFolderEmpty,
    &kCustomFolderTooLong,
    &kThreadsSwitchInvalid,
    &kMemorySwitchInvalid,
    &kIconSourceNotAFile,
    &kIconNotCopied,
    &kVersionNotCopied,
    &kManifestNotWritten,
    &kSourceDateInvalid,
    &kOpenSourceFailed,
    &kReadSourceFailed,
    &kSourceShrank,
    &kWriteTargetFailed,
    &kTargetDiskFull,
    &kReplaceTargetFailed,
    &kUsage,
    &kUnknownOption,
    &kUnknownOptionForCommand,
    &kOptionNeedsValue,
    &kOptionRange,
    &kCodePageUnknown,
    &kTooManyParameters,
    &kCommandsCombined,
    &kOptionGoesWith,
    &kUsageList,
    &kUsageVerify,
    &kUsageExtract,
    &kSourceIsFile,
    &kStdoutFailed,
    &kNoTerminalToAnswer,
    &kExtractInterrupted,
    &kNoSuchFile,
    &kIsAFolderNotSfx,
    &kNotARegularFile,
    &kNotAFolder,
    &kProblemWithCode,
    &kListDamaged,
    &kVerifyIntact,
    &kVerifyIntactSolid,
    &kVerifyDamaged,
    &kVerifyDamagedOnce,
    &kDamagedNothingExtracted,
    &kNothingExtracted,
    &kLinkInTheWayOfFolder,
    &kFileInTheWayOfFolder,
    &kFolderInTheWayOfFile,
    &kFileExists,
    &kSfxChangedDuringExtraction,
    &kInterruptedNothingExtracted,
    &kExtractFailed,
    &kExtracted,
    &kExtractedReplaced,
    &kExtractedReplacedOne,
    &kReplaceFailed,
};

}  // namespace stowkit::msg

#endif  // STOWKIT_BUILDER_U_MESSAGES_H
