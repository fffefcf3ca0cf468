// The maker's web page, the support address and the help document, and how the program opens them:
// with the desktop's own browser, mail program and viewer.
#pragma once

#include <QString>
#include <QUrl>
#include <functional>

namespace korvane::ui::links {

// The maker's web page (Home button, the link under the wizard, the caption, the About box).
QUrl HomePage();
// "mailto:" the support address (the second link, the About box).
QUrl SupportMail();
QString HomePageText();
QString SupportAddress();

// Opens a URL on the desktop; true when the desktop accepted it. Tests replace it.
using UrlOpener = std::function<bool(const QUrl&)>;
UrlOpener DesktopOpener();

// The help document, copied out of the program's resources into a private temporary folder so that
// a desktop viewer can read it (the copy is made once per run and removed at exit). An empty URL
// when the program carries no help document.
QUrl HelpDocument();

}  // namespace korvane::ui::links
