/*
 * Builds the About dialog: a fixed-size window whose sunken box stacks a drawn logo, the product
 * name and purpose, a version line, contact and authorship lines and a clickable address, with a
 * close button below. The constructor leaves the version line empty; showEvent fills it on each
 * show from the running executable's path. A click on the address goes from TClickLabel's clicked
 * signal to Label1Click, which hands the label's own text to the shell hooks' openUrl. The button,
 * and releasing Escape, Return or Enter, close the dialog as accepted.
 */
#include "shell/AboutBox.h"

#include <QCoreApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "devicelink/Versions.h"
#include "shell/ShellHooks.h"
#include "shell/ShellStyle.h"

const char* const kAboutWebAddress = "https://fu-service.example.org";

namespace {

// The product's logo, drawn rather than shipped as a file.
QPixmap Logo() {
    // Filled transparent first so the corners outside the rounded square stay see-through.
    QPixmap pm(64, 64);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0, 0, 128));
    p.setPen(Qt::NoPen);
    // The square is inset 2 pixels on each side of the 64-pixel map, with 10-pixel corner radii;
    // the text below is centred in the same square.
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 10, 10);
    p.setPen(QColor(250, 232, 216));
    QFont f = p.font();
    f.setBold(true);
    f.setPixelSize(26);
    p.setFont(f);
    p.drawText(QRectF(2, 2, 60, 60), Qt::AlignCenter, QStringLiteral("ФУ"));
    return pm;
}

}  // namespace

void TClickLabel::mouseReleaseEvent(QMouseEvent* e) {
    // Emits only for a left-button release inside the label, so pressing on it and dragging off
    // before releasing opens nothing.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) emit clicked();
    QLabel::mouseReleaseEvent(e);
}

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("AboutBox"));
    setFixedSize(286, 350);
    auto* outer = new QVBoxLayout(this);
    Bevel1 = new QFrame(this);
    Bevel1->setFrameShape(QFrame::Box);
    Bevel1->setFrameShadow(QFrame::Sunken);
    // Stretch 1 gives the box all the height the button leaves in the fixed window.
    outer->addWidget(Bevel1, 1);
    auto* inner = new QVBoxLayout(Bevel1);

    Image1 = new QLabel(Bevel1);
    Image1->setPixmap(Logo());
    Image1->setAlignment(Qt::AlignCenter);
    inner->addWidget(Image1);

    LbModuleName =
        new QLabel(QString::fromUtf8(kProductName) + QLatin1Char('\n') + QString::fromUtf8(kProductPurpose), Bevel1);
    QFont big = LbModuleName->font();
    big.setBold(true);
    big.setPointSize(14);
    LbModuleName->setFont(big);
    LbModuleName->setAlignment(Qt::AlignCenter);
    LbModuleName->setWordWrap(true);
    inner->addWidget(LbModuleName);

    VersionLabel = new QLabel(Bevel1);
    QFont bold = VersionLabel->font();
    bold.setBold(true);
    VersionLabel->setFont(bold);
    VersionLabel->setAlignment(Qt::AlignCenter);
    inner->addWidget(VersionLabel);

    LbInfo = new QLabel(QStringLiteral("Сервизна поддръжка:\nservice@example.org"), Bevel1);
    LbInfo->setAlignment(Qt::AlignCenter);
    // Plain text, so the address is never read as rich text.
    LbInfo->setTextFormat(Qt::PlainText);
    inner->addWidget(LbInfo);

    LbMadeBy = new QLabel(
        QStringLiteral("Разработка: екипът на ") + QString::fromUtf8(kProductName) + QStringLiteral(", 2024"), Bevel1);
    LbMadeBy->setAlignment(Qt::AlignCenter);
    LbMadeBy->setWordWrap(true);
    inner->addWidget(LbMadeBy);

    // The label's text is the address itself; Label1Click reads it back from the label, so
    // changing what is shown changes what opens.
    Label1 = new TClickLabel(QString::fromLatin1(kAboutWebAddress), Bevel1);
    Label1->setTextFormat(Qt::PlainText);
    Label1->setAlignment(Qt::AlignCenter);
    QFont link = Label1->font();
    link.setBold(true);
    link.setUnderline(true);
    Label1->setFont(link);
    QPalette pal = Label1->palette();
    pal.setColor(QPalette::WindowText, Qt::red);
    Label1->setPalette(pal);
    Label1->setCursor(Qt::PointingHandCursor);
    connect(Label1, &TClickLabel::clicked, this, [this] { Label1Click(); });
    inner->addWidget(Label1);

    OKButton = new QPushButton(QStringLiteral("Затвори"), this);
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
    outer->addWidget(OKButton, 0, Qt::AlignCenter);
}

void TAboutBox::showEvent(QShowEvent* e) {
    // Read at each show, not at construction, from the file the process was started from.
    VersionLabel->setText(QStringLiteral("Версия: ") +
                          QString::fromStdString(GetFileVersionString(
                              QCoreApplication::applicationFilePath().toStdString())));
    QDialog::showEvent(e);
}

void TAboutBox::keyReleaseEvent(QKeyEvent* e) {
    // Handled on release rather than press; Escape accepts here instead of rejecting.
    if (e->key() == Qt::Key_Escape || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        accept();
        return;
    }
    // Other keys keep the dialog's default handling.
    QDialog::keyReleaseEvent(e);
}

void TAboutBox::Label1Click() {
    // The desktop's own handler opens it; nothing is started by name.
    shell::hooks().openUrl(QUrl(Label1->text()));
}
