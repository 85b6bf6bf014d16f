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

// Standard input/output error texts.
inline constexpr char kReadBeyondEnd[] = "Read beyond end of file";
inline constexpr char kDiskFull[] = "Disk full";
inline constexpr char kFileNotFound[] = "File not found";
inline constexpr char kFileAccessDenied[] = "File access denied";
inline constexpr char kIoError[] = "I/O error %d";

}  // namespace stowkit::msg

#endif  // STOWKIT_BUILDER_U_MESSAGES_H
