#pragma once

#include "device/Download.h"

class Tfrm_Main;

// The window's side of a download: its track list as the rows to record, and its stream as the clip
// the chip hears (the one stream the preview plays on too).
namespace sonabrik {

class WindowRows final : public DownloadRows {
 public:
  explicit WindowRows(Tfrm_Main& window) : window_(window) {}
  int RowCount() const override;
  QString FileName(int row) const override;

 private:
  Tfrm_Main& window_;
};

class WindowClipPlayer final : public ClipPlayer {
 public:
  explicit WindowClipPlayer(Tfrm_Main& window) : window_(window) {}
  bool PlayClip(const QString& file) override;
  void StopClip() override;
  void WakeOutput() override;

 private:
  Tfrm_Main& window_;
};

}  // namespace sonabrik
