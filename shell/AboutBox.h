#pragma once
// The About box: the product's name, the program's version, contact and
// authorship lines and a web address that opens in the desktop's browser.

#include <QDialog>
#include <QLabel>

class QFrame;
class QPushButton;

// A label that reports a click (the web address).
class TClickLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* e) override;
};

class TAboutBox : public QDialog {
    Q_OBJECT
public:
    explicit TAboutBox(QWidget* parent = nullptr);

    QFrame* Bevel1;
    QLabel* Image1;
    QLabel* LbModuleName;
    QLabel* VersionLabel;
    QLabel* LbInfo;
    QLabel* LbMadeBy;
    TClickLabel* Label1;
    QPushButton* OKButton;

    // Opens the address through the desktop's own handler; no command line
    // is built from it.
    void Label1Click();

protected:
    void showEvent(QShowEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
};

extern const char* const kAboutWebAddress;
