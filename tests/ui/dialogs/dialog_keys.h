// Enter at every place the focus can be in a dialog, pressed as a user's key arrives: at the focused
// widget, which passes on what it does not take.
#pragma once

#include <QWidget>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>

#include "tests/ui/ui_test_support.h"

namespace korvane::ui::test {

// For each Tab stop of a fresh dialog from `make` and each Enter key: the focus goes there, the key
// is pressed, and `check` looks at what it did (`where` names the stop and the key). The dialog has
// `stops` Tab stops.
template <typename Dialog>
void ExpectEnterAtEveryTabStop(std::size_t stops, const std::function<std::unique_ptr<Dialog>()>& make,
                               const std::function<void(Dialog&, const std::string& where)>& check) {
  {
    const std::unique_ptr<Dialog> probe = make();
    probe->show();
    ASSERT_EQ(TabStops(probe.get()).size(), stops);
  }
  for (const EnterKey& enter : kEnterKeys) {
    for (std::size_t i = 0; i < stops; ++i) {
      const std::unique_ptr<Dialog> dialog = make();
      dialog->show();
      QWidget* stop = TabStops(dialog.get()).at(i);
      const std::string where = Describe(stop) + ", " + enter.name;
      ASSERT_TRUE(PressAtFocus(stop, enter.key, enter.modifiers)) << where;
      check(*dialog, where);
    }
  }
}

}  // namespace korvane::ui::test
