// A message host for tests: it records every notice and question, answers modal questions from a
// queue (No when the queue is empty) and keeps the open questions so a test can answer them later.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QPointer>
#include <deque>
#include <memory>
#include <functional>
#include <vector>

#include "ui/dialogs/message_host.h"

namespace korvane::ui::test {

class FakeMessageHost : public MessageHost {
 public:
  struct OpenQuestionRecord {
    QWidget* parent = nullptr;
    QString text;
    std::function<void(bool)> answered;
    bool closed = false;
  };

  void Notice(QWidget*, const QString& text) override { notices << text; }
  bool Question(QWidget*, const QString& text) override {
    questions << text;
    if (answers.empty()) return false;
    const bool yes = answers.front();
    answers.pop_front();
    return yes;
  }
  void ShowNotice(QWidget* parent, const QString& text) override {
    notices << text;
    noticeParents.push_back(parent);
  }
  QPointer<QObject> OpenQuestion(QWidget* parent, const QString& text, std::function<void(bool)> answered) override {
    open.push_back({parent, text, std::move(answered), false});
    tokens.push_back(std::make_unique<QObject>());
    return QPointer<QObject>(tokens.back().get());
  }
  void CloseQuestion(QObject* question) override {
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      if (tokens[i].get() == question) open[i].closed = true;
    }
  }
  // Answers the open question `index` as the user would.
  void Answer(std::size_t index, bool yes) {
    if (index < open.size() && !open[index].closed && open[index].answered) open[index].answered(yes);
    if (index < open.size()) open[index].closed = true;
  }

  QStringList notices;
  QStringList questions;
  std::deque<bool> answers;
  std::vector<QWidget*> noticeParents;
  std::vector<OpenQuestionRecord> open;

 private:
  std::vector<std::unique_ptr<QObject>> tokens;
};

}  // namespace korvane::ui::test
