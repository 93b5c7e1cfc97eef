// The text fields card over the real engine: the serial's fields and
// buttons, and the spreadsheet merge from choosing a file to removing it.
#include "app/design/panel/text_fields_section.hpp"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>

#include "app/base/engine.hpp"
#include "app/widgets/fields.hpp"
#include "app/widgets/kit.hpp"
#include "fixtures.hpp"
#include "section_fixtures.hpp"

namespace {

using app_testing::put;
using app_testing::settle;

// Drives a TextFieldsSection over a design that holds one text with both kinds of field, {serial}
// and {name}. A test acts through the section's named controls, calls refreshed(), then compares
// what the state holds with what the section shows. Controls may appear or vanish with a refresh,
// so one that is looked up too early may be missing.
class TextFieldsSectionTest : public app_testing::SectionTest {
 protected:
  void SetUp() override {
    open(app_testing::designWith({}));
    ASSERT_EQ(
        state_->run("addText",
                    Json{{textSettingsMember, {{"string", "No. {serial} {name}"}, {"fontName", "DejaVuSans"}, {"size", 10.0}}}}),
        "");
    // Guards the setup: without a variable text in the design, the later checks would say nothing
    // about the serial or the merge.
    ASSERT_TRUE(view()["hasVariableText"].get<bool>());
    section_ = std::make_unique<TextFieldsSection>(*state_, &window_.window);
    section_->setFileChooser([this](const design_files::Request& request, auto chosen) {
      requests_.push_back(request);
      chosen(nextFile_);
    });
    section_->setGeometry(0, 0, 380, 600);
    section_->show();
  }
  void TearDown() override {
    // The section was built on a reference to the state and on the window, so it goes before the
    // base fixture tears down.
    section_.reset();
    SectionTest::TearDown();
  }
  template <class T = widgets::TapControl>
  T* control(const char* name) {
    // Gives null when no child has both this name and this type. Tests rely on that to tell that a
    // control is absent, so T must match the control meant.
    return section_->findChild<T*>(name);
  }
  void type(const char* field, const char* text) {
    auto* number = control<widgets::NumberField>(field);
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_NE(number, nullptr);
    number->field()->setText(text);
    number->commit();
  }
  Json variables() { return view()["variables"]; }
  // Writes a CSV file and merges it through the section's own action.
  void mergeFile(const std::string& name, const std::string& text) {
    const auto path = folder_.path / name;
    put(path, text);
    // nextFile_ keeps this path afterwards, so a later startMerge would choose the same file again
    // unless the test changes it.
    nextFile_ = QString::fromStdString(path.string());
    section_->startMerge();
    refreshed();
  }
  QString problemShown() {
    auto* label = control<QLabel>("mergeProblem");
    // An absent label and a hidden one both give an empty string. Visibility is asked relative to
    // the section, so it doesn't depend on the window being on screen.
    return label && label->isVisibleTo(section_.get()) ? label->text() : QString();
  }
  QString text(const char* name) { return control<QLabel>(name)->text(); }

  std::unique_ptr<TextFieldsSection> section_;
  std::vector<design_files::Request> requests_;
  std::optional<QString> nextFile_;
};

TEST_F(TextFieldsSectionTest, TheSerialHasNoLowerLimit) {
  ASSERT_EQ(variables()["serial"], 1);
  // Looked up once and tapped across several refreshes, so the section has to keep this control
  // rather than build a new one each time. The serial runs 1, 2, 1, 0, -1.
  auto* minus = control("serialMinus");
  control("serialPlus")->tap();
  EXPECT_EQ(variables()["serial"], 2);
  refreshed();
  minus->tap();
  refreshed();
  minus->tap();
  refreshed();
  EXPECT_EQ(variables()["serial"], 0);
  minus->tap();
  refreshed();
  EXPECT_EQ(variables()["serial"], -1);
  EXPECT_EQ(control<widgets::NumberField>("serial")->field()->text(), "-1");
}

TEST_F(TextFieldsSectionTest, WholeNumberFieldsRoundAndLimitWhatTheySend) {
  struct Case {
    const char* field;
    const char* typed;
    const char* key;
    std::int64_t sent;
  };
  const Case cases[] = {
      {"serial", "7.5", "serial", 8},  // halves away from zero
      {"serial", "-2.5", "serial", -3},
      {"serialStep", "0", "serialStep", 1},  // at least 1
      {"serialStep", "2.4", "serialStep", 2},
      {"serialDigits", "20", "serialDigits", 12},  // 0 to 12
      {"serialDigits", "-1", "serialDigits", 0},
      {"serialDigits", "4", "serialDigits", 4},
  };
  // The rows share one design, so each starts from what the row before left. After the refresh the
  // field must show the number that was sent, not the one typed: "20" in serialDigits turns into
  // "12".
  for (const Case& row : cases) {
    SCOPED_TRACE(std::string(row.field) + " " + row.typed);
    type(row.field, row.typed);
    EXPECT_EQ(variables()[row.key], row.sent);
    EXPECT_TRUE(variables()[row.key].is_number_integer());
    refreshed();
    EXPECT_EQ(control<widgets::NumberField>(row.field)->field()->text(), QString::number(row.sent));
  }
  EXPECT_EQ(text_fields::whole(2.5), 3);
  EXPECT_EQ(text_fields::whole(-2.5), -3);
  // 1e300 doesn't fit in 64 bits, and converting it directly would be undefined. The limit of 9e18
  // lies just below the largest std::int64_t, about 9.22e18. NaN has no nearest whole number and
  // gives 0.
  EXPECT_EQ(text_fields::whole(1e300), std::int64_t(9e18));
  EXPECT_EQ(text_fields::whole(std::nan("")), 0);
}

TEST_F(TextFieldsSectionTest, AMergeShowsItsRowsAndSteps) {
  ASSERT_NE(control("merge"), nullptr);
  mergeFile("people.csv", "name,city\nAnn,Oslo\nBo,Rome\nCy,Pisa\n");
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_[0].mode, design_files::Request::Mode::open);
  ASSERT_EQ(requests_[0].groups.size(), 1u);
  EXPECT_EQ(requests_[0].groups[0].first, "CSV");
  EXPECT_EQ(requests_[0].groups[0].second, (QStringList{"csv", "txt"}));

  EXPECT_EQ(variables()["mergeName"], "people.csv");
  EXPECT_EQ(variables()["mergeRows"].size(), 3u);
  // With a merge in place the first "merge" control is gone and the summary stands in for it.
  EXPECT_EQ(control("merge"), nullptr);
  auto* summary = control<widgets::GroupRow>("mergeSummary");
  ASSERT_NE(summary, nullptr);
  EXPECT_EQ(summary->label(), "people.csv");
  // The stored row counts from 0 and the labels from 1: row 0 reads "row 1 of 3". At row 0 there
  // is nothing to go back to, so minus has no action.
  EXPECT_EQ(text("mergeUsed"), "row 1 of 3");
  auto* next = control<widgets::StepperRow>("mergeRow");
  EXPECT_EQ(next->label(), "Next row: 1");
  EXPECT_EQ(text("mergeColumns"), "Columns: {name} {city}");
  EXPECT_FALSE(next->minus()->hasAction());
  EXPECT_EQ(problemShown(), "");

  next->plus()->tap();
  refreshed();
  EXPECT_EQ(variables()["row"], 1);
  EXPECT_EQ(text("mergeUsed"), "row 2 of 3");
  EXPECT_EQ(next->label(), "Next row: 2");

  // Every row burned: the stepper stays at the count and only goes back.
  Json used = variables();
  // The rows are 0 to 2, so 3 means none is left. The label would read 4 by the usual count from
  // 1, but is held at 3.
  used["row"] = 3;
  ASSERT_EQ(state_->run("variables", Json{{"variables", used}}), "");
  refreshed();
  EXPECT_EQ(text("mergeUsed"), "all 3 rows used");
  EXPECT_EQ(next->label(), "Next row: 3");
  EXPECT_FALSE(next->plus()->hasAction());
  ASSERT_TRUE(next->minus()->hasAction());
  next->minus()->tap();
  EXPECT_EQ(variables()["row"], 2);
}

TEST_F(TextFieldsSectionTest, AFileWithoutRowsShowsTheProblemUntilAMergeBringsRows) {
  // The second file has lines, but each is blank or made of empty cells, and such lines don't
  // count as rows.
  for (const char* csv : {"name,city\n", "name,city\n\n,\n,,\n"}) {
    SCOPED_TRACE(csv);
    mergeFile("empty.csv", csv);
    EXPECT_EQ(problemShown(), text_fields::noRows);
    EXPECT_NE(control("merge"), nullptr);
    EXPECT_EQ(control<QLabel>("mergeProblem")->palette().color(QPalette::WindowText), widgets::problem);
  }
  mergeFile("people.csv", "name\nAnn\n");
  EXPECT_EQ(problemShown(), "");
  // The same file once more still merges: no problem for an unchanged merge.
  mergeFile("people.csv", "name\nAnn\n");
  EXPECT_EQ(problemShown(), "");
  EXPECT_EQ(variables()["mergeRows"], (Json{{"Ann"}}));
}

TEST_F(TextFieldsSectionTest, CancelledOrUnreadableFilesSendNothing) {
  const Json before = variables();
  // Two ways to end up without a file: the chooser gives none, then it names one that was never
  // written. Both reach the chooser, hence two requests, and neither changes the variables or
  // leaves a problem behind.
  nextFile_.reset();
  section_->startMerge();
  nextFile_ = QString::fromStdString((folder_.path / "missing.csv").string());
  section_->startMerge();
  refreshed();
  EXPECT_EQ(requests_.size(), 2u);
  EXPECT_EQ(variables(), before);
  EXPECT_FALSE(section_->problem().has_value());
}

// A file past the most a merge takes, or one that never ends, is read only
// as far as the engine needs to refuse it, and its reason shows.
TEST_F(TextFieldsSectionTest, AFileTooLargeToMergeSaysSo) {
  const Json before = variables();
  // 17 << 20 is 17,825,792 bytes in a single cell, past 16 MB even when that is counted as
  // 16,777,216.
  const std::string tooLarge = "name\n" + std::string(std::size_t{17} << 20, 'a') + "\n";
  mergeFile("huge.csv", tooLarge);
  EXPECT_EQ(problemShown(), "That CSV file is larger than 16 MB, the most a merge takes.");
  EXPECT_EQ(variables(), before);
  nextFile_ = "/dev/zero";
  section_->startMerge();
  refreshed();
  EXPECT_EQ(problemShown(), "That CSV file is larger than 16 MB, the most a merge takes.");
  EXPECT_EQ(variables(), before);
}

// "No. {serial} {name}" filled from a 10,000-character cell is past what a
// text may hold.
TEST_F(TextFieldsSectionTest, ACellThatWouldFillTheTextPastItsBoundSaysSo) {
  const Json before = variables();
  // The long cell is in the second row while the first, "Ann", is the next to be used, so the
  // refusal can't rest on the current row alone. Filled in, "No. 1 " and the cell make 10,006
  // characters.
  mergeFile("long.csv", "name\nAnn\n" + std::string(10'000, 'a') + "\n");
  EXPECT_EQ(problemShown(),
            "With that spreadsheet merged, a text would hold more than 10,000 characters, the most a text can hold.");
  EXPECT_EQ(variables(), before);
  EXPECT_NE(control("merge"), nullptr);
  app_testing::saveShot(*section_, "text-fields-merge-too-long");
}

TEST_F(TextFieldsSectionTest, RemoveEmptiesTheMerge) {
  mergeFile("people.csv", "name\nAnn\nBo\n");
  ASSERT_NE(control("mergeRemove"), nullptr);
  control("mergeRemove")->tap();
  refreshed();
  // Removing resets the row as well as the name, headers and rows, so a later merge doesn't start
  // partway down its list.
  EXPECT_TRUE(variables()["mergeName"].is_null());
  EXPECT_TRUE(variables()["mergeRows"].empty());
  EXPECT_TRUE(variables()["mergeHeaders"].empty());
  EXPECT_EQ(variables()["row"], 0);
  EXPECT_NE(control("merge"), nullptr);
  EXPECT_EQ(control("mergeSummary"), nullptr);

  // "Choose another…" merges again.
  mergeFile("people.csv", "name\nAnn\nBo\n");
  // The chooser's answer is changed before the tap, because mergeAnother asks for a file within
  // the tap itself.
  nextFile_ = QString::fromStdString((folder_.path / "more.csv").string());
  put(folder_.path / "more.csv", "name\nCy\n");
  control("mergeAnother")->tap();
  refreshed();
  EXPECT_EQ(variables()["mergeName"], "more.csv");
}

// Takes pictures and checks no values. Each merge changes what the section shows, so it is fitted
// to the width again before the next picture.
TEST_F(TextFieldsSectionTest, Gallery) {
  app_testing::fitWidth(*section_, 380);
  app_testing::saveShot(*section_, "text-fields");
  mergeFile("people.csv", "name,city\nAnn,Oslo\nBo,Rome\nCy,Pisa\n");
  app_testing::fitWidth(*section_, 380);
  app_testing::saveShot(*section_, "text-fields-merge");
  mergeFile("empty.csv", "name,city\n");
  app_testing::fitWidth(*section_, 380);
  app_testing::saveShot(*section_, "text-fields-problem");
}

}  // namespace
