// Answers the modal windows that the code under test runs with exec(): the steps of a script wait,
// in order, for the active modal window to be of their type (and ready, when a step says when), and
// then act on it. A step is taken off the script before it acts, so an action that opens another
// modal window is answered by the next step.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace korvane::ui::test {

class ModalScript {
 public:
  explicit ModalScript(int milliseconds = 15000) : m_deadline(milliseconds) {
    QObject::connect(&m_timer, &QTimer::timeout, [this] { Tick(); });
    m_timer.start(10);
  }
  ~ModalScript() {
    for (const Step& step : m_steps) ADD_FAILURE() << "no modal window came for the step: " << step.what;
  }
  ModalScript(const ModalScript&) = delete;
  ModalScript& operator=(const ModalScript&) = delete;

  // Acts on the next modal window of type T once `ready` holds for it.
  template <typename T>
  ModalScript& Then(std::string what, std::function<void(T*)> act, std::function<bool(T*)> ready = {}) {
    Step step;
    step.what = std::move(what);
    step.find = [ready](QWidget* window) -> QWidget* {
      auto* typed = qobject_cast<T*>(window);
      return typed != nullptr && (!ready || ready(typed)) ? typed : nullptr;
    };
    step.act = [act](QWidget* window) { act(static_cast<T*>(window)); };
    m_steps.push_back(std::move(step));
    return *this;
  }
  // Answers the next message box with a button, after checking its text when one is given.
  ModalScript& Answer(QMessageBox::StandardButton button, QString expectedText = {}) {
    return Then<QMessageBox>("message box " + expectedText.toStdString(), [button, expectedText](QMessageBox* box) {
      if (!expectedText.isNull()) {
        EXPECT_EQ(box->text(), expectedText);
      }
      EXPECT_EQ(box->textFormat(), Qt::PlainText);
      box->button(button)->click();
    });
  }
  bool Finished() const { return m_steps.empty(); }

 private:
  struct Step {
    std::string what;
    std::function<QWidget*(QWidget*)> find;
    std::function<void(QWidget*)> act;
  };

  void Tick() {
    if (m_deadline.hasExpired()) {
      // Give up: close whatever is modal so the test can end and report.
      if (QWidget* window = QApplication::activeModalWidget()) {
        ADD_FAILURE() << "a modal window was still open at the script's deadline";
        window->close();
      }
      return;
    }
    if (m_steps.empty()) return;
    QWidget* window = QApplication::activeModalWidget();
    if (window == nullptr || !window->isVisible()) return;
    QWidget* found = m_steps.front().find(window);
    if (found == nullptr) return;
    // The action runs from a timer of its own: a modal window it opens runs its own event loop,
    // in which this timer (which does not fire again while its handler runs) must go on ticking.
    QTimer::singleShot(0, found, [act = std::move(m_steps.front().act), found] { act(found); });
    m_steps.pop_front();
  }

  QDeadlineTimer m_deadline;
  QTimer m_timer;
  std::deque<Step> m_steps;
};

}  // namespace korvane::ui::test
