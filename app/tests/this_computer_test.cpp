/*
 * Tests the section's text functions on plain data, then the section itself on top of a real
 * BridgeHost that runs a fake bridge program. A test stores preferences and sets the fake's
 * environment variables, makes the host, shows the section and switches it on. What the program
 * reports comes back through the event loop, so the tests spin until a text appears instead of
 * reading it straight after the tap. The section refers to the host and the host to the
 * preferences, which fixes the order in which they are made and torn down.
 */
#include "app/laser/screens/this_computer.hpp"

#include <gtest/gtest.h>

#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTest>

#include "app/base/prefs.hpp"
#include "app/laser/bridge/bridge_host.hpp"
#include "app/widgets/kit.hpp"
#include "fixtures.hpp"
#include "testing.hpp"
#include "widget_testing.hpp"

using namespace std::chrono_literals;
using app_testing::Env;
using app_testing::Folder;
using app_testing::freePort;
using app_testing::spinUntil;

// GoogleTest finds PrintTo through the namespace of its argument. QString is global, so this has
// to stay outside the unnamed namespace below, or a failed comparison would no longer print
// readable text.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

// The first option has an empty value and stands for automatic choice. A port's label is its name
// with the chip in brackets, or with the product when there is no chip, or the bare name when
// there is neither.
TEST(ConnectViewText, PortOptions) {
  const std::vector<BridgePort> ports = {
      {"cu.usbserial-10", "CH340", std::nullopt},
      {"cu.usbmodem-2", std::nullopt, "Laser"},
      {"cu.debug", std::nullopt, std::nullopt},
  };
  const connect_view::Options expected = {{"", "Find automatically"},
                                          {"cu.usbserial-10", "cu.usbserial-10 (CH340)"},
                                          {"cu.usbmodem-2", "cu.usbmodem-2 (Laser)"},
                                          {"cu.debug", "cu.debug"}};
  EXPECT_EQ(connect_view::portOptions(ports, ""), expected);
  EXPECT_EQ(connect_view::portOptions(ports, "cu.debug"), expected);  // listed: not added again

  // A stored port that is gone stays offered under its own name.
  auto unplugged = connect_view::portOptions(ports, "/dev/ttyACM0");
  // The automatic choice and the three listed ports make four; the stored port comes last as the
  // fifth.
  ASSERT_EQ(unplugged.size(), 5U);
  EXPECT_EQ(unplugged.back(), (std::pair<std::string, std::string>("/dev/ttyACM0", "/dev/ttyACM0")));

  // An empty chip is still the detail (so the product is not used); a later
  // port of the same name relabels the earlier one in place.
  const std::vector<BridgePort> twice = {
      {"a", "", "Laser"}, {"b", std::nullopt, std::nullopt}, {"a", "FTDI", std::nullopt}};
  const connect_view::Options relabelled = {{"", "Find automatically"}, {"a", "a (FTDI)"}, {"b", "b"}};
  EXPECT_EQ(connect_view::portOptions(twice, ""), relabelled);
  // The empty chip wins over "Laser" and then adds no brackets, so the label is the bare name.
  EXPECT_EQ(connect_view::portOptions({{"a", "", "Laser"}}, "")[1].second, "a");
}

TEST(ConnectViewText, ShortBannerAndWaitingReason) {
  // The banner is trimmed and then cut at " [". A missing banner and one of spaces alone both fall
  // back to the general name.
  const std::pair<std::optional<std::string>, std::string> banners[] = {
      {"Grbl 1.1h ['$' for help]", "Grbl 1.1h"},
      {std::nullopt, "A GRBL laser"},
      {"   ", "A GRBL laser"},
      {" [only a bracket]", "[only a bracket]"},  // trimmed first, so " [" is not after the first character
      {"Grbl 1.1f", "Grbl 1.1f"},
  };
  for (const auto& [banner, text] : banners) EXPECT_EQ(connect_view::shortBanner(banner), text) << text;

  const std::string waiting = "10:00:01 waiting for the laser: no USB serial ports found";
  struct Case {
    const char* name;
    std::deque<std::string> lines;
    std::optional<std::string> reason;
  };
  // The log is judged by its newest entries: a waiting line counts until a later "Morv started"
  // line, which begins a new run and makes the old reason stale. The text behind the marker gets a
  // capital and a full stop, so "no USB serial ports found" becomes "No USB serial ports found.";
  // with no text behind the marker there is no reason to show.
  const Case cases[] = {
      {"after the start", {"Morv started Morv Bridge (this computer only)", "10:00:00 Morv Bridge 1.0", waiting},
       "No USB serial ports found."},
      {"the newest wins", {"Morv started", "10:00:00 waiting for the laser: old reason", waiting},
       "No USB serial ports found."},
      {"a start after it", {waiting, "Morv started Morv Bridge (this computer only)"}, std::nullopt},
      {"none", {"10:00:00 web page and job API on :8023"}, std::nullopt},
      {"empty log", {}, std::nullopt},
      {"marker alone", {"10:00:01 waiting for the laser: "}, std::nullopt},
  };
  for (const Case& row : cases) EXPECT_EQ(connect_view::waitingReason(row.lines), row.reason) << row.name;
}

// Owns a temporary settings folder, the preferences, the host and the section. Members are
// destroyed in reverse order, so the section goes before the host, and the host before the
// preferences and the folder it was given. A new member that the host or the section refers to
// belongs above them.
class ThisComputerTest : public testing::Test {
 protected:
  // Has to run before show(), which dereferences host_. The port comes from freePort(), so a run
  // does not depend on one fixed port being unused.
  BridgeHost& make() {
    BridgeHost::Options options;
    options.port = port_;
    host_ = std::make_unique<BridgeHost>(folder_.path, prefs_, options);
    return *host_;
  }
  // The section goes first because it holds a reference to the host. Stopping ends with a
  // callback, so the loop spins until it has come while the host is still alive. A test that made
  // no host has nothing to stop.
  void TearDown() override {
    section_.reset();
    if (!host_) return;
    bool stopped = false;
    host_->stop([&] { stopped = true; });
    EXPECT_TRUE(spinUntil([&] { return stopped; }));
  }
  // The callback counts taps on the connect row in connects_, so a test can tell that one tap led
  // to exactly one call.
  ThisComputer& show() {
    section_ = std::make_unique<ThisComputer>(*host_, false, [this] { ++connects_; });
    section_->resize(600, 700);
    section_->show();
    return *section_;
  }
  QString footnote() { return section_->findChild<QLabel*>("hostFootnote")->text(); }
  // Taps the row as a user would and lets the event loop settle. The program's own reports can
  // come later, so callers still have to spin for them.
  void switchOn() {
    section_->findChild<widgets::SwitchRow*>("usbSwitch")->tap();
    app_testing::settle();
  }

  // The folder comes before prefs_, whose initializer already reads folder_.path.
  Folder folder_;
  Prefs prefs_{folder_.path / "settings.json"};
  int port_ = freePort();
  // Points the host at the fake program. Declared above host_, so it outlives the host.
  Env program_{"MORV_BRIDGE", MORV_FAKE_BRIDGE_PROGRAM};
  std::unique_ptr<BridgeHost> host_;
  std::unique_ptr<ThisComputer> section_;
  int connects_ = 0;
};

TEST_F(ThisComputerTest, StartsTheBridgeAndTellsWhyItCantSeeTheLaser) {
  Env noLaser("MORV_FAKE_BRIDGE_NO_LASER", "1");
  Env lines("MORV_FAKE_BRIDGE_LINES", "waiting for the laser: no USB serial ports found");
  prefs_.set("usb.name", "Shop");
  // Sharing off selects the footnote about this computer alone; the next test leaves the key unset
  // and gets the sentence about the network.
  prefs_.set("usb.share", false);
  make();
  ThisComputer& section = show();
  // isVisibleTo asks whether the child would show whenever the section does, so the result does
  // not depend on the window system having mapped the window yet.
  EXPECT_FALSE(section.findChild<QWidget*>("hostStatus")->isVisibleTo(&section));
  EXPECT_EQ(footnote(), "For a laser plugged into this computer: Morv runs Morv Bridge for it, so no Raspberry Pi is "
                        "needed.");

  switchOn();
  EXPECT_TRUE(prefs_.truth("usb.on").value_or(false));
  // Read before the program has reported anything: the text already says it is starting, while the
  // connect row has no action yet.
  EXPECT_EQ(section.statusText(), "Starting Morv Bridge…");
  EXPECT_FALSE(section.findChild<widgets::TapControl*>("connectUsb")->hasAction());
  EXPECT_EQ(footnote(), "Only Morv on this computer can use the laser.");
  // The fake's log line arrives as the same sentence that waitingReason gives in the table above.
  ASSERT_TRUE(spinUntil([&] { return section.reasonText() == "No USB serial ports found."; }))
      << section.statusText().toStdString();
  EXPECT_EQ(section.statusText(), "Looking for the laser on the USB ports…");
  // Running with a status: the connect row works.
  auto* connect = section.findChild<widgets::TapControl*>("connectUsb");
  ASSERT_TRUE(connect->hasAction());
  connect->tap();
  EXPECT_EQ(connects_, 1);
}

TEST_F(ThisComputerTest, ConnectedLaserAndTheSharedFootnote) {
  prefs_.set("usb.name", "Shop");
  make();
  host_->watchSetup();
  ThisComputer& section = show();
  switchOn();
  ASSERT_TRUE(spinUntil([&] { return section.statusText().startsWith("A GRBL laser on"); }))
      << section.statusText().toStdString();
  // The footnote names an address, so it is read only once the setup has arrived and the section
  // has had a turn to take it in.
  ASSERT_TRUE(spinUntil([&] { return host_->setup().has_value(); }));
  app_testing::settle();
  EXPECT_EQ(footnote(), QString::fromUtf8("While Morv is open, Morv on an iPad on the same network finds this "
                                          "computer as \u201CShop\u201D (127.0.0.1) and can burn through it."));
  auto* port = section.findChild<ThisComputerPicker*>("portPicker");
  EXPECT_EQ(port->shownValue(), "Find automatically");
  // The automatic choice comes first, followed by the one port the fake reports.
  ASSERT_EQ(port->options().size(), 2U);
  EXPECT_EQ(port->options()[1].first, "/dev/ttyUSB0");
}

TEST_F(ThisComputerTest, StoredBaudOutsideTheListShowsNothing) {
  prefs_.set("usb.on", true);
  // 38400 is not among the offered rates. Unlike a stored port that is gone, it is not added to
  // the list, so the picker shows an empty value and not a rate that is not in use.
  prefs_.set("usb.baud", 38400);
  make();
  ThisComputer& section = show();
  auto* baud = section.findChild<ThisComputerPicker*>("baudPicker");
  EXPECT_EQ(baud->shownValue(), "");
  const connect_view::Options expected = {
      {"0", "Automatic"}, {"115200", "115200"}, {"250000", "250000"}, {"230400", "230400"}, {"57600", "57600"},
      {"9600", "9600"}};
  EXPECT_EQ(baud->options(), expected);
  // The preference changes without going through the section, so refresh() is called to make the
  // picker read it again. Zero is the value behind "Automatic".
  prefs_.set("usb.baud", 0);
  section.refresh();
  EXPECT_EQ(baud->shownValue(), "Automatic");
}

TEST_F(ThisComputerTest, CountsDownToTheRestartAfterACrash) {
  // The 3 before the colon is the exit code that the status line has to name.
  Env crash("MORV_FAKE_BRIDGE_EXIT", "3:50");
  make();
  ThisComputer& section = show();
  switchOn();
  // The cause (its last line was progress, so its code), then the countdown.
  const QRegularExpression countdown("^Morv Bridge stopped \\(exit code 3\\)\\. Trying again in [1-9][0-9]* s\\.$");
  // Any whole number of seconds from 1 up is accepted here, since the countdown may have moved on
  // by the time the text is read.
  ASSERT_TRUE(spinUntil([&] { return countdown.match(section.statusText()).hasMatch(); }))
      << section.statusText().toStdString();
  // The second attempt waits 2 s: the line counts down to 1 s on its own.
  ASSERT_TRUE(spinUntil([&] { return section.statusText().endsWith("Trying again in 2 s."); }))
      << section.statusText().toStdString();
  // One step of the countdown takes about a second, so 2.5 s leaves room for a slow machine while
  // still failing if the line stays at 2.
  ASSERT_TRUE(spinUntil([&] { return section.statusText().endsWith("Trying again in 1 s."); }, 2500ms))
      << section.statusText().toStdString();
}

TEST_F(ThisComputerTest, DuringAJobOnlyTheNameCanChange) {
  Env burning("MORV_FAKE_BRIDGE_JOB", "running");
  prefs_.set("usb.name", "Shop");
  make();
  ThisComputer& section = show();
  switchOn();
  // The controls are checked after the job shows up in the status, because before that report the
  // section has no burn to lock them for.
  ASSERT_TRUE(spinUntil([&] { return section.statusText() == "Sign: running, 40 %"; }))
      << section.statusText().toStdString();
  EXPECT_FALSE(section.findChild<widgets::SwitchRow*>("usbSwitch")->hasAction());
  EXPECT_FALSE(section.findChild<widgets::SwitchRow*>("shareSwitch")->hasAction());
  auto* port = section.findChild<ThisComputerPicker*>("portPicker");
  EXPECT_FALSE(port->enabled());
  EXPECT_FALSE(section.findChild<ThisComputerPicker*>("baudPicker")->enabled());
  EXPECT_TRUE(section.nameField()->isEnabled());

  // A port change that reaches the host anyway is refused, and said so.
  HostSettings next = host_->settings();
  next.port = "/dev/ttyUSB0";
  section.update(next);
  ASSERT_TRUE(spinUntil([&] { return section.note().has_value(); }));
  EXPECT_EQ(*section.note(), "That can change once the burn finishes.");
  // The note is set before its label is sure to have followed, so the loop gets a turn before the
  // label is read and the picture is taken.
  app_testing::settle();
  EXPECT_EQ(section.findChild<QLabel*>("hostNote")->text(), "That can change once the burn finishes.");
  QDir().mkpath(MORV_GALLERY_DIR);
  EXPECT_TRUE(section.grab().save(QString(MORV_GALLERY_DIR) + "/this_computer_note.png"));
  // The refused change left no trace: the host still has the empty port, the automatic choice.
  EXPECT_EQ(host_->settings().port, "");

  // A name is allowed, trimmed.
  section.nameField()->setText("  Studio  ");
  section.saveName();
  ASSERT_TRUE(spinUntil([&] { return host_->settings().name == "Studio"; }));
  // An accepted change also clears the note left by the refused one.
  ASSERT_TRUE(spinUntil([&] { return !section.note().has_value(); }));
}

TEST_F(ThisComputerTest, ABlankNamePutsTheStoredOneBack) {
  prefs_.set("usb.on", true);
  prefs_.set("usb.name", "Shop");
  make();
  ThisComputer& section = show();
  EXPECT_EQ(section.nameField()->text(), "Shop");
  // Spaces alone count as blank once trimmed, so saving restores the field and leaves the
  // preference untouched.
  section.nameField()->setText("   ");
  section.saveName();
  EXPECT_EQ(section.nameField()->text(), "Shop");
  EXPECT_EQ(prefs_.text("usb.name"), "Shop");

  // Sixty characters as the bridge counts them: code points, not UTF-16 units.
  section.nameField()->clear();
  section.nameField()->setFocus();
  // Fifty-nine letters leave room for one more character. The first emoji brings the count to 60
  // and the second is turned away, which gives 59 + 2 = 61 UTF-16 units.
  QTest::keyClicks(section.nameField(), QString(59, 'a'));
  const QString emoji = QString::fromUtf8("🔥");
  for (int i = 0; i < 2; ++i) {
    // The emoji is a surrogate pair. One key event carries both halves together, as an input of a
    // single character; sent one unit at a time, each half would be judged alone.
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, emoji);
    QCoreApplication::sendEvent(section.nameField(), &press);
  }
  EXPECT_EQ(section.nameField()->text().toUcs4().size(), 60);
  EXPECT_EQ(section.nameField()->text().size(), 61);  // the emoji takes two units and still fits
}

TEST_F(ThisComputerTest, LogRowShowsTheLastTwelveLines) {
  prefs_.set("usb.on", true);
  make();
  ThisComputer& section = show();
  auto* toggle = section.findChild<widgets::TapControl*>("logToggle");
  auto* text = section.findChild<QLabel*>("logText");
  EXPECT_FALSE(text->isVisibleTo(&section));
  toggle->tap();
  EXPECT_TRUE(section.logOpen());
  EXPECT_EQ(text->text(), "Nothing yet.");

  // Set before update(), so the fake has it by the time it writes its lines.
  Env burst("MORV_FAKE_BRIDGE_BURST", "30");
  host_->update({true, "", 0, "Shop", true});
  ASSERT_TRUE(spinUntil([&] { return text->text().endsWith("line 30"); })) << text->text().toStdString();
  const QStringList lines = text->text().split('\n');
  ASSERT_EQ(lines.size(), 12);
  EXPECT_TRUE(lines.front().endsWith("line 19"));
  toggle->tap();
  EXPECT_FALSE(text->isVisibleTo(&section));
}

TEST_F(ThisComputerTest, GalleryPicture) {
  Env noLaser("MORV_FAKE_BRIDGE_NO_LASER", "1");
  Env lines("MORV_FAKE_BRIDGE_LINES", "waiting for the laser: no USB serial ports found");
  prefs_.set("usb.name", "Shop");
  make();
  host_->watchSetup();
  app_testing::TestWindow window(600, 760);
  section_ = std::make_unique<ThisComputer>(*host_, false, [] {}, &window.window);
  // A margin of 16 on each side of the 600 × 760 window leaves 568 × 728.
  section_->setGeometry(16, 16, 568, 728);
  section_->show();
  switchOn();
  ASSERT_TRUE(spinUntil([&] { return section_->reasonText() == "No USB serial ports found." && host_->setup(); }));
  section_->findChild<widgets::TapControl*>("logToggle")->tap();
  app_testing::settle();
  QDir().mkpath(MORV_GALLERY_DIR);
  ASSERT_TRUE(window.window.grab().save(QString(MORV_GALLERY_DIR) + "/this_computer.png"));
  // The window is a local and would delete its child widgets when the test returns, before
  // TearDown. Dropping the section here takes it out of the window first, so it is not deleted
  // twice.
  section_.reset();
}

}  // namespace
