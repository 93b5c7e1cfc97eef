/*
 * Drives number and name fields with key presses and focus changes in a shown window and checks
 * what a field reports through its callback and what text it shows afterwards. The callbacks
 * append to a vector, so a missing report and a doubled one both fail the comparison. Focus
 * matters throughout: leaving a field is one way to commit it, and a number field being edited
 * keeps its text when the owner sets a value. The widgets are therefore settled into the window
 * before they are given focus.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <cmath>
#include <optional>
#include <vector>

#include "app/tests/widget_testing.hpp"
#include "app/widgets/fields.hpp"

namespace {

using app_testing::TestWindow;

// A number field with a second field to move the focus to.
struct FieldRig {
  explicit FieldRig(double value, std::optional<double> minimum = {}) {
    auto* column = new QVBoxLayout(&host.window);
    field = new widgets::NumberField("Speed", value, "mm/s", minimum, [this](double v) { reported.push_back(v); });
    other = new QLineEdit;
    column->addWidget(field);
    column->addWidget(other);
    app_testing::settle([] { return true; });  // children added to a shown window show a turn later
  }
  // Empties the field first, so the row that types nothing really leaves it blank, and sends keys
  // so that the text passes through the field's own input handling.
  void type(const QString& text) {
    field->field()->setFocus();
    field->field()->selectAll();
    QTest::keyClick(field->field(), Qt::Key_Delete);
    QTest::keyClicks(field->field(), text);
  }
  // Declared before host and so destroyed after it: a report made while the window takes its
  // widgets down still finds the vector.
  std::vector<double> reported;
  TestWindow host;
  widgets::NumberField* field;
  QLineEdit* other;
};

enum class Commit { Return, FocusLoss };

TEST(NumberFieldTest, CommitsWhatTheGrammarTakesAndRestoresTheRest) {
  struct Row {
    const char* typed;
    double held;
    std::optional<double> minimum;
    // Empty when nothing may be reported: the text was refused, or it means the value already
    // held, as "2.000" does for 2.
    std::optional<double> reported;
    const char* shown;
  };
  // A comma is a decimal point, so "1,000" is 1 and not a thousand. With minimum 1, a typed 0 is
  // raised to 1 and reported. In "1a2" the letter is dropped, leaving 12.
  const Row rows[] = {
      {"1,5", 7, {}, 1.5, "1.5"},    {"1,000", 7, {}, 1, "1"},  {"12.50", 7, {}, 12.5, "12.5"},
      {"3.", 7, {}, 3, "3"},         {"-2.25", 7, {}, -2.25, "-2.25"},
      {"", 7, {}, {}, "7"},          {"-", 7, {}, {}, "7"},     {"1.2.3", 7, {}, {}, "7"},
      {"--1", 7, {}, {}, "7"},       {".5", 7, {}, {}, "7"},    {"1-", 7, {}, {}, "7"},
      {",", 7, {}, {}, "7"},         {"0", 7, 1.0, 1, "1"},     {"-5", 7, 1.0, 1, "1"},
      {"2.000", 2, {}, {}, "2"},     {"1a2", 7, {}, 12, "12"},
  };
  for (Commit route : {Commit::Return, Commit::FocusLoss}) {
    for (const Row& row : rows) {
      FieldRig rig(row.held, row.minimum);
      rig.type(row.typed);
      ASSERT_TRUE(rig.field->field()->hasFocus());
      if (route == Commit::Return)
        QTest::keyClick(rig.field->field(), Qt::Key_Return);
      else
        rig.other->setFocus();
      const std::vector<double> expected = row.reported ? std::vector<double>{*row.reported} : std::vector<double>{};
      EXPECT_EQ(rig.reported, expected) << row.typed << (route == Commit::Return ? " on Return" : " on focus loss");
      EXPECT_EQ(rig.field->field()->text().toStdString(), row.shown) << row.typed;
    }
  }
}

TEST(NumberFieldTest, PastedTextKeepsOnlyNumberCharacters) {
  FieldRig rig(7);
  rig.field->field()->setFocus();
  rig.field->field()->clear();
  QApplication::clipboard()->setText("a1b");
  rig.field->field()->paste();
  EXPECT_EQ(rig.field->field()->text(), "1");
  // Filtering goes by character, not by grammar: of " -2;5x" the -, 2 and 5 are kept, and after
  // the "1" that gives "1-25", though it is no number.
  rig.field->field()->insert(" -2;5x");
  EXPECT_EQ(rig.field->field()->text(), "1-25");
}

TEST(NumberFieldTest, OwnerValueShowsOnlyWhileUnfocused) {
  FieldRig rig(7);
  rig.field->setValue(8);
  EXPECT_EQ(rig.field->field()->text(), "8");

  rig.type("4");
  rig.field->setValue(9);  // the owner rebuilds while the user types
  EXPECT_EQ(rig.field->field()->text(), "4");
  // The typed text wins over the 9 set meanwhile: leaving commits 4, once.
  rig.other->setFocus();
  EXPECT_EQ(rig.reported, std::vector<double>{4});
  rig.field->field()->setFocus();
  rig.field->hide();  // a screen going away commits nothing
  EXPECT_EQ(rig.reported, std::vector<double>{4});
  rig.field->show();
  rig.field->setValue(10);
  EXPECT_EQ(rig.field->field()->text(), "10");
}

TEST(NumberFieldTest, NotANumberCountsAsAChange) {
  FieldRig rig(std::nan(""));
  // NaN differs even from itself, so setting NaN over NaN has to rewrite the text. The planted "5"
  // shows whether it did.
  rig.field->field()->setText("5");
  rig.field->setValue(std::nan(""));
  EXPECT_NE(rig.field->field()->text(), "5");
  rig.field->setValue(3);
  EXPECT_EQ(rig.field->field()->text(), "3");
}

TEST(NameFieldTest, SendsTrimmedNamesAndNeverBlanks) {
  std::vector<QString> sent;
  TestWindow host;
  auto* column = new QVBoxLayout(&host.window);
  auto* field = new widgets::NameField("Cut", [&](const QString& name) { sent.push_back(name); });
  auto* other = new QLineEdit;
  column->addWidget(field);
  column->addWidget(other);
  app_testing::settle([] { return true; });
  EXPECT_EQ(field->placeholderText(), "Name");

  field->setFocus();
  field->selectAll();
  QTest::keyClicks(field, "   ");
  QTest::keyClick(field, Qt::Key_Return);
  other->setFocus();
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(field->text(), "   ");  // what was typed stays

  field->setFocus();
  field->selectAll();
  QTest::keyClicks(field, "  Engrave ");
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(sent, std::vector<QString>{"Engrave"});
  // Leaving sends the name again although Return has just sent it.
  other->setFocus();
  EXPECT_EQ(sent, (std::vector<QString>{"Engrave", "Engrave"}));

  // Focus leaving an untouched name sends nothing.
  sent.clear();
  auto* untouched = new widgets::NameField("Score", [&](const QString& name) { sent.push_back(name); });
  column->addWidget(untouched);
  app_testing::settle([] { return true; });
  untouched->setFocus();
  other->setFocus();
  EXPECT_TRUE(sent.empty());
}

}  // namespace
