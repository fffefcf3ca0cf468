// Helpers of the interface tests.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace korvane::ui::test {

// Runs the event loop until `done` holds or `milliseconds` have passed; the final value of `done`.
inline bool WaitFor(const std::function<bool()>& done, int milliseconds = 5000) {
  QDeadlineTimer deadline(milliseconds);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QTest::qWait(10);
  }
  return true;
}

// The two keys a user calls Enter: Return, and Enter of the keypad.
struct EnterKey {
  Qt::Key key;
  Qt::KeyboardModifiers modifiers;
  const char* name;
};
inline const EnterKey kEnterKeys[] = {{Qt::Key_Return, Qt::NoModifier, "Return"},
                                      {Qt::Key_Enter, Qt::KeypadModifier, "keypad Enter"}};

// Makes `target`'s window the active one and gives `target` the keyboard focus as Tab would; false
// when the focus did not get there.
inline bool FocusAsByTab(QWidget* target) {
  QWidget* window = target->window();
  if (!window->isVisible()) window->show();
  QApplication::setActiveWindow(window);
  if (!QTest::qWaitForWindowActive(window)) return false;
  target->setFocus(Qt::TabFocusReason);
  return QApplication::focusWidget() == target;
}

// Presses a key as a user's key arrives: at the widget that has the focus, which passes on what it
// does not take to its parents. `target` gets the focus first; false when it could not.
inline bool PressAtFocus(QWidget* target, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  if (!FocusAsByTab(target)) return false;
  QTest::keyClick(QApplication::focusWidget(), key, modifiers);
  return true;
}

// The widgets of a window that Tab reaches now, in Tab order.
inline std::vector<QWidget*> TabStops(QWidget* window) {
  std::vector<QWidget*> stops;
  for (QWidget* w = window->nextInFocusChain(); w != nullptr && w != window; w = w->nextInFocusChain()) {
    if (w->window() == window && w->isVisibleTo(window) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
      stops.push_back(w);
    }
  }
  return stops;
}

// A widget as a test names it: its object name or text, and its class.
inline std::string Describe(const QWidget* widget) {
  QString name = widget->objectName();
  if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) name += QStringLiteral(" \"%1\"").arg(button->text());
  return (name + QStringLiteral(" (") + QString::fromLatin1(widget->metaObject()->className()) + QLatin1Char(')'))
      .toStdString();
}

// While it lives, any modal window that opens is noted and closed at once: for keys that must open
// none (a question or a progress dialog that opened by mistake would otherwise wait for an answer).
class ModalGuard {
 public:
  ModalGuard() {
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
      if (QWidget* window = QApplication::activeModalWidget()) {
        m_opened.push_back(Describe(window));
        window->close();
      }
    });
    m_timer.start(5);
  }
  // The modal windows that opened, and forgets them.
  std::vector<std::string> Take() { return std::exchange(m_opened, {}); }

 private:
  QTimer m_timer;
  std::vector<std::string> m_opened;
};

}  // namespace korvane::ui::test
