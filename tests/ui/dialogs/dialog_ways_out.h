// The three ways out of a modal dialog that are not OK: its CANCEL picture button, Esc and the
// close box. Each must end the dialog as Rejected.
#pragma once

#include <QAbstractButton>
#include <QDialog>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

namespace korvane::ui::test {

// For each way, a new dialog is made, prepared, shown and left that way.
template <typename Dialog>
void ExpectEveryWayOutRejects(const std::function<void(Dialog&)>& prepare = {}) {
  for (const char* way : {"CANCEL", "Esc", "close box"}) {
    Dialog dialog;
    if (prepare) prepare(dialog);
    dialog.show();
    if (way[0] == 'C') {
      QTest::mouseClick(dialog.template findChild<QAbstractButton*>(QStringLiteral("cancel")), Qt::LeftButton);
    } else if (way[0] == 'E') {
      QTest::keyClick(&dialog, Qt::Key_Escape);
    } else {
      dialog.close();
    }
    EXPECT_EQ(dialog.result(), QDialog::Rejected) << way;
    EXPECT_FALSE(dialog.isVisible()) << way;
  }
}

}  // namespace korvane::ui::test
