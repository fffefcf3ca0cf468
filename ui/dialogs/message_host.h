// MessageHost: how the program's dialogs tell and ask the user something. The Qt implementation
// shows message boxes with the program's name as their caption and the text as plain text; tests put
// a fake in its place that answers at once, so no test waits on a modal box.
//
// Two kinds: Notice and Question wait for the answer in a nested event loop (the window stays
// painted and the timers keep running); ShowNotice and OpenQuestion return at once, for callers such
// as a progress dialog's tick that must not stop while the box is open.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class QWidget;

namespace korvane::ui {

class MessageHost {
 public:
  virtual ~MessageHost() = default;

  // A notice with OK; returns once it is closed.
  virtual void Notice(QWidget* parent, const QString& text) = 0;
  // A question with Yes and No; true for Yes.
  virtual bool Question(QWidget* parent, const QString& text) = 0;
  // A notice with OK that returns at once.
  virtual void ShowNotice(QWidget* parent, const QString& text) = 0;
  // A question with Yes and No that returns at once; `answered` receives the answer when the user
  // gives one. The result closes the question unanswered through CloseQuestion (null when the
  // question is already answered, or the implementation keeps no box).
  virtual QPointer<QObject> OpenQuestion(QWidget* parent, const QString& text, std::function<void(bool)> answered) = 0;
  // Closes an open question without calling its `answered`.
  virtual void CloseQuestion(QObject* question) = 0;
};

// Message boxes on the screen.
class QtMessageHost : public MessageHost {
 public:
  void Notice(QWidget* parent, const QString& text) override;
  bool Question(QWidget* parent, const QString& text) override;
  void ShowNotice(QWidget* parent, const QString& text) override;
  QPointer<QObject> OpenQuestion(QWidget* parent, const QString& text, std::function<void(bool)> answered) override;
  void CloseQuestion(QObject* question) override;
};

// The message host the program uses unless it is given another.
MessageHost& DefaultMessageHost();

}  // namespace korvane::ui
