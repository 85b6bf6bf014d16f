// Every text the builder shows. The source is UTF-8; the Windows builder is compiled with
// -fexec-charset=CP936, so there these literals are code page 936 bytes, as the ANSI
// message-box functions want them. The native builder keeps them in UTF-8 for the terminal.
#ifndef STOWKIT_BUILDER_U_MESSAGES_H
#define STOWKIT_BUILDER_U_MESSAGES_H

namespace stowkit::msg {

// Captions of the four message boxes.
inline constexpr char kCaptionError[] = "错误";
inline constexpr char kCaptionInfo[] = "信息";
inline constexpr char kCaptionWarning[] = "警告";
inline constexpr char kCaptionConfirm[] = "确认";

// The dialog module's texts: the four message-box captions, then the About box's.
inline constexpr const char* kDialogTexts[11] = {
    kCaptionError,
    kCaptionInfo,
    kCaptionWarning,
    kCaptionConfirm,
    "关于",
    "Version",
    "简体中文翻译: Stowkit 翻译组  ",
    "Copyright (C) Larchwood",
    "Web",
    "E-mail",
    "OK",
};
inline constexpr int kTextAboutCaption = 4;
inline constexpr int kTextVersion = 5;
inline constexpr int kTextCredit = 6;
inline constexpr int kTextCopyright = 7;
inline constexpr int kTextWeb = 8;
inline constexpr int kTextEmail = 9;
inline constexpr int kTextOk = 10;

// The maker's addresses (lweb shows the web address, the About box adds its page name), and
// the translator's page that ldonate opens.
inline constexpr char kMakerWebAddress[] = "https://larchwood.example";
inline constexpr char kMakerEmailAddress[] = "info@larchwood.example";
inline constexpr char kTranslatorPage[] = "https://translation.example/stowkit/";

// Start-up.
inline constexpr char kProgramDamaged[] = "内部错误\r\n该程序已损坏";

// Command-line switches.
inline constexpr char kLevelInvalid[] =
    "压缩级别无效: %s\r\n\r\n请使用 -l1 (最快) 到 -l12 (文件最小), 默认值为 -l9";

// Validation in PrepareBuild.
inline constexpr char kSourceMissing[] = "源文件夹不存在\r\n\r\n%s";
inline constexpr char kExecutableMissing[] = "可执行文件不存在\r\n\r\n%s";
inline constexpr char kExecutableOutside[] = "可执行文件\r\n%s\r\n\r\n不在源文件夹中\r\n%s";
inline constexpr char kTargetExists[] = "目标文件已存在\r\n是否覆盖?";

// The build job.
inline constexpr char kInitializing[] = "初始化...";
inline constexpr char kBuildCancelled[] = "自解压文件已中止\r\n目标自解压文件已被删除";
inline constexpr char kBuildDone[] = "自解压文件已成功创建";
inline constexpr char kCompressionError[] = "错误";

// Limits of the file format and scan failures (named file, then the reason).
inline constexpr char kSourceFileTooLarge[] =
    "源文件太大, 无法存入自解压文件 (上限 2 GB = 2147483648 字节)\r\n\r\n%s";
inline constexpr char kSfxTooLarge[] =
    "自解压文件将超过 2 GB 的上限 (2147483648 字节), 已停止创建\r\n\r\n%s";
inline constexpr char kFolderUnlistable[] = "无法列出文件夹的内容\r\n\r\n%s";
inline constexpr char kNameInvalidOnWindows[] = "文件名含有 Windows 不允许的字符\r\n\r\n%s";
inline constexpr char kNameNotInCodePage[] = "文件名无法用代码页 %d 表示\r\n\r\n%s";
inline constexpr char kNamesDifferInCase[] = "两个名称仅大小写不同, 在 Windows 上会冲突\r\n\r\n%s\r\n%s";
inline constexpr char kTextNotInCodePage[] = "参数无法用代码页 %d 表示\r\n\r\n%s";
inline constexpr char kFolderLoop[] = "文件夹链接指向它自己所在的上级文件夹, 会无限循环\r\n\r\n%s";
inline constexpr char kNameTooLong[] =
    "路径太长, Windows 无法解压 (%d 字节, 上限 256 字节)\r\n\r\n%s";
inline constexpr char kNameIsDevice[] = "文件名是 Windows 的设备名, 无法解压为文件\r\n\r\n%s";
inline constexpr char kNameEndsWithDotOrBlank[] =
    "文件名以点或空格结尾, Windows 解压时会去掉它们\r\n\r\n%s";
inline constexpr char kLongestPathWarning[] =
    "最长的存储路径有 %d 字节, 解压到临时文件夹时可能超过 Windows 的路径上限\r\n\r\n%s";
inline constexpr char kNoDataInSource[] =
    "源文件夹中没有任何数据 (只有文件夹和空文件), 这样的自解压文件无法运行\r\n\r\n%s";
inline constexpr char kExecutableNotStored[] =
    "可执行文件没有存入自解压文件, 这样的自解压文件无法运行\r\n\r\n%s";

// Options that cannot give a working SFX file.
inline constexpr char kTargetNotAFile[] = "目标不是文件名\r\n\r\n%s";
inline constexpr char kTargetIsExecutable[] =
    "目标文件就是要运行的可执行文件, 会被自解压文件覆盖\r\n\r\n%s";
inline constexpr char kCustomFolderEmpty[] =
    "自定义解压文件夹 (CustomFolder) 为空, 自解压文件会解压到当前驱动器的根目录";
inline constexpr char kThreadsSwitchInvalid[] = "开关 %s 无效: 线程数必须是 1 到 1024 之间的整数";

// Resource patching.
inline constexpr char kIconSourceNotAFile[] = "图标来源不是文件, 图标和版本信息未复制\r\n\r\n%s";
inline constexpr char kIconNotCopied[] = "无法将图标复制到自解压文件\r\n\r\n%s\r\n\r\n%s";
inline constexpr char kVersionNotCopied[] = "无法将版本信息复制到自解压文件\r\n\r\n%s\r\n\r\n%s";
inline constexpr char kManifestNotWritten[] =
    "无法将提升权限的清单写入自解压文件, 目标自解压文件已被删除\r\n\r\n%s";
inline constexpr char kSourceDateInvalid[] = "环境变量 SOURCE_DATE_EPOCH 的值不是秒数: %s";

// Standard input/output error texts.
inline constexpr char kReadBeyondEnd[] = "Read beyond end of file";
inline constexpr char kDiskFull[] = "Disk full";
inline constexpr char kFileNotFound[] = "File not found";
inline constexpr char kFileAccessDenied[] = "File access denied";
inline constexpr char kIoError[] = "I/O error %d";

}  // namespace stowkit::msg

#endif  // STOWKIT_BUILDER_U_MESSAGES_H
