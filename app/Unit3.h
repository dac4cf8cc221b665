#pragma once

#include <QDialog>

class QLabel;
class QToolButton;

// The About window: the program, its version, what it is built with, a contact address and a
// disclaimer. Made anew by the main window's About button, shown modally and destroyed on close.
class Tfrm_About : public QDialog {
  Q_OBJECT

 public:
  explicit Tfrm_About(QWidget* owner);

  QLabel* img_DevEnv;
  QLabel* lbl_About;
  QLabel* lbl_DevEnv;
  QLabel* lbl_AuthorMail;
  QToolButton* spbtn_MailCopy;
  QLabel* lbl_DevEnvLink;
  QToolButton* spbtn_DevEnvLinkCopy;
  QLabel* lbl_Sdpo;
  QLabel* lbl_SdpoLink;
  QToolButton* spbtn_SdpoLinkCopy;
  QWidget* Bevel1;
  QLabel* img_Bass;
  QLabel* lbl_Bass;
  QLabel* lbl_BassLink;
  QToolButton* spbtn_BassLinkCopy;
  QLabel* Label1;

  void FormClose(QObject* sender);
  // Any button released over any of the four link labels opens that label's hint.
  void lbl_AuthorMailMouseUp(QObject* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int x,
                             int y);
  void spbtn_MailCopyClick(QObject* sender);
  void spbtn_DevEnvLinkCopyClick(QObject* sender);
  void spbtn_SdpoLinkCopyClick(QObject* sender);
  void spbtn_BassLinkCopyClick(QObject* sender);

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateControls();
  void ConnectEvents();
};
