// How screens reach the state and refresh: once per event-loop turn, however
// many changes came; widgets that are gone drop out; edited fields are kept.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTabBar>
#include <QTest>
#include <QWidget>

#include "app/base/engine.hpp"
#include "app/base/refresh.hpp"
#include "app/shell.hpp"
#include "app/state/app_scope.hpp"
#include "app/state/app_state.hpp"
#include "counting_widget.hpp"
#include "testing.hpp"
#include "app/startup.hpp"

namespace {

class ScopeTest : public testing::Test {
 protected:
  app_testing::Folder folder_;
  app_testing::FakePlatform platform_{folder_.path};
  Engine engine_ = Engine::open({MORV_FAKE_ENGINE});
  // Members are initialised in the order of declaration, so platform_ and engine_ must stay above
  // this one. The lambda also sets the engine's script before loading the state.
  std::unique_ptr<AppState> state_ = [this] {
    app_testing::FakeEngineControl().script("{}");
    return startup::loadState(platform_, engine_);
  }();
};

TEST_F(ScopeTest, ABurstOfChangesGivesOneRefresh) {
  QWidget root;
  AppScope scope(*state_, root);
  // The element sits two levels below the root, so the search for the scope has to climb past its
  // direct parent.
  auto* element = new CountingWidget(new QWidget(&root));
  EXPECT_EQ(&AppScope::of(element), state_.get());
  AppScope::of(element);  // registering twice is registering once
  auto* bystander = new CountingWidget(&root);
  // read gives the same state as of but does not register the widget, which is why the bystander's
  // count stays at 0.
  EXPECT_EQ(&AppScope::read(bystander), state_.get());

  for (int i = 0; i < 100; ++i) state_->setTab(i % 2 ? AppTab::laser : AppTab::design);
  EXPECT_EQ(element->refreshes, 0);  // nothing inside the turn
  QCoreApplication::processEvents();
  EXPECT_EQ(element->refreshes, 1);
  EXPECT_EQ(bystander->refreshes, 0);
  // A second turn without a new change must not refresh again.
  QCoreApplication::processEvents();
  EXPECT_EQ(element->refreshes, 1);

  // A refused command notifies nobody, so nothing refreshes.
  EXPECT_EQ(state_->run("combine"), "unknown command combine");
  QCoreApplication::processEvents();
  EXPECT_EQ(element->refreshes, 1);

  delete element;
  // The loop ended on laser, as its last i, 99, is odd. This is therefore a real change, and it
  // falls due when the registered element no longer exists.
  state_->setTab(AppTab::design);
  QCoreApplication::processEvents();  // the deleted element is skipped
}

TEST_F(ScopeTest, MissingScopeOrRefreshIsAProgrammingError) {
  QWidget lonely;
  EXPECT_THROW(AppScope::of(&lonely), std::logic_error);
  EXPECT_THROW(AppScope::read(&lonely), std::logic_error);
  QWidget root;
  AppScope scope(*state_, root);
  // This widget does have a scope above it, but it offers no refresh, so of cannot register it and
  // throws.
  QWidget plain(&root);
  EXPECT_THROW(AppScope::of(&plain), std::logic_error);
}

TEST_F(ScopeTest, TheShellFollowsTheStateTab) {
  Shell shell;
  AppScope scope(*state_, shell);
  // The shell is the root the scope is built on, so it has to exist first; attach comes after,
  // when the state can be found.
  shell.attach();
  TabSwitch* tabs = shell.tabSwitch();
  ASSERT_NE(tabs, nullptr);
  ASSERT_NE(shell.designScreen(), nullptr);
  EXPECT_EQ(tabs->selected(), 0);
  state_->setTab(AppTab::laser);
  QCoreApplication::processEvents();
  EXPECT_EQ(tabs->selected(), 1);
  // The two directions differ in timing: the tab bar follows the state only after an event-loop
  // turn, while a tap changes the state at once.
  tabs->tap(0);
  EXPECT_EQ(state_->tab(), AppTab::design);
}

TEST(KeyedSectionTest, ASectionIsBuiltAnewOnlyForAnotherKey) {
  KeyedSection section;
  int built = 0;
  const auto build = [&](QWidget* parent) {
    ++built;
    return new QLineEdit(parent);
  };
  QWidget* first = section.show("A", build);
  EXPECT_EQ(section.show("A", build), first);
  EXPECT_EQ(built, 1);
  QPointer<QWidget> old(first);
  QWidget* second = section.show("B", build);
  EXPECT_EQ(built, 2);
  // No events were processed since show, so the old section is deleted within the call, not later
  // by the event loop.
  EXPECT_TRUE(old.isNull());
  EXPECT_EQ(section.current(), second);
  EXPECT_EQ(second->parentWidget(), &section);
}

TEST(ShowTextTest, AFieldBeingEditedIsNotOverwritten) {
  QWidget window;
  auto* field = new QLineEdit(&window);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  showText(*field, "10");
  EXPECT_EQ(field->text(), "10");
  // A field has keyboard focus only in the active window, and the guard under test depends on the
  // field being edited.
  window.activateWindow();
  field->setFocus();
  // setText leaves the cursor at the end, so the key makes "10" into "105".
  QTest::keyClicks(field, "5");
  ASSERT_EQ(field->text(), "105");
  showText(*field, "20");
  EXPECT_EQ(field->text(), "105");
  field->clearFocus();
  showText(*field, "20");
  EXPECT_EQ(field->text(), "20");
}

}  // namespace
