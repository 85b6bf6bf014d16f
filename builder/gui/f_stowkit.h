// The builder's main window: the options of a build, the make button, the browse buttons,
// the links to the auxiliary windows, and the saved settings.
#ifndef STOWKIT_BUILDER_GUI_F_STOWKIT_H
#define STOWKIT_BUILDER_GUI_F_STOWKIT_H

#include <string>

#include "buildjob.h"
#include "f_stowkit_logic.h"
#include "form.h"

namespace stowkit {

// The maker's web address shown by lweb, and the translator's page opened by ldonate.
inline constexpr char kMakerWebAddress[] = "https://larchwood.example/";
inline constexpr char kTranslatorPage[] = "https://translation.example/stowkit/";

// What the window needs from the program's start.
struct MainWindowContext {
  RunFlags flags;
  BuildOptions commandLineOptions;
  BuildContext build;  // everything but the progress
  Blob helpText;
  std::string ownPath;
};

class Tfstowkit : public gui::Form {
 public:
  explicit Tfstowkit(MainWindowContext& app);

 protected:
  void OnCreate() override;  // FormCreate
  void OnShow() override;    // FormShow
  void OnClick(const std::string& name) override;
  bool OnKeyDown(UINT vk) override;  // FormKeyDown
  LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool* handled) override;
  bool OnClose() override { return !building_; }

 private:
  gui::MainValues ReadValues() const;
  void WriteChecks(const gui::MainValues& v);
  void WriteTexts(const gui::MainValues& v);
  void WriteEnabled(const gui::MainValues& v);

  void rbextractionmodeClick();
  void rbextractionfolderClick(bool byClick);
  void rbuacautoelevationClick();
  void bsourceClick();
  void btargetClick();
  void bexecutablefileClick();
  void benvvarsClick();
  void bmakeClick();
  void FormDropFiles(HDROP drop);

  MainWindowContext& app_;
  bool building_ = false;
};

}  // namespace stowkit

#endif  // STOWKIT_BUILDER_GUI_F_STOWKIT_H
