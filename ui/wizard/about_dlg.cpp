// The About box.
#include "ui/wizard/about_dlg.h"

#include <QCoreApplication>
#include <QLabel>

#include "ui/widgets/images.h"

namespace korvane::ui {

namespace {

// The address and the text are HTML-escaped before they go into the anchor, so characters such as
// & or < show as they are. The label does not open the link itself. A click calls the opener, and
// a null opener does nothing.
QLabel* AddLink(PictureDialog* dialog, const QUrl& url, const QString& text, const links::UrlOpener& opener) {
  // Our own address, not a name from a disk: the one label here that is a link.
  auto* link = new QLabel(QStringLiteral("<a href=\"%1\">%2</a>").arg(url.toString().toHtmlEscaped(), text.toHtmlEscaped()), dialog);
  link->setTextFormat(Qt::RichText);
  link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  link->setFocusPolicy(Qt::TabFocus);
  // The opener and the url are captured by value because the connection outlives this function.
  QObject::connect(link, &QLabel::linkActivated, dialog, [opener, url] {
    if (opener) opener(url);
  });
  return link;
}

}  // namespace

QString CAboutDlg::NameAndVersion() {
  // KORVANE_VERSION has to be a macro defined at build time that QStringLiteral can take as a
  // literal.
  return QStringLiteral("Korvane Recovery Version %1").arg(QStringLiteral(KORVANE_VERSION));
}

CAboutDlg::CAboutDlg(links::UrlOpener opener, QWidget* parent)
    : PictureDialog(DialogUnits::TemplateFont(8), 235, 80, parent) {
  setObjectName(QStringLiteral("CAboutDlg"));
  setWindowTitle(QStringLiteral("About Korvane"));

  auto* icon = new QLabel(this);
  // The icon is rendered at 32x32 device-independent pixels, whatever its natural size is.
  icon->setPixmap(images::Render(images::kAppIcon, QSize(32, 32), devicePixelRatioF()));
  Place(icon, 10, 10, 21, 20);
  m_name = new QLabel(NameAndVersion(), this);
  m_name->setObjectName(QStringLiteral("name"));
  // Plain text keeps any markup from being interpreted, which leaves the two links as the only
  // rich text in the box.
  m_name->setTextFormat(Qt::PlainText);
  Place(m_name, 40, 10, 188, 8);
  auto* what = new QLabel(
      QStringLiteral("Finds deleted files, formatted volumes and lost partitions, and copies them to another disk."), this);
  what->setTextFormat(Qt::PlainText);
  what->setWordWrap(true);
  Place(what, 40, 22, 188, 18);
  Place(AddLink(this, links::HomePage(), links::HomePageText(), opener), 40, 44, 120, 8);
  Place(AddLink(this, links::SupportMail(), links::SupportAddress(), opener), 40, 55, 120, 8);
  m_ok = AddPictureButton(QStringLiteral("OK"), 180, 58, images::kOk, images::kOkHover);
  m_ok->setObjectName(QStringLiteral("ok"));
  connect(m_ok, &QAbstractButton::clicked, this, [this] { OnBnClickedOk(); });
  // Starting focus on OK lets Space close the box at once.
  m_ok->setFocus();
}

}  // namespace korvane::ui
