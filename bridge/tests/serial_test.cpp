/*
 * Checks how serial ports are listed, searched for a GRBL banner and opened, with a temporary
 * folder and pseudo-terminals standing in for hardware. The listing tests lay out a small sysfs
 * tree, hand its root to the lister through a PortSystem and compare names, chips and order. The
 * search tests point a PortSearch at a fake controller and read back the rate, the banner and the
 * number of soft resets the controller heard. The last tests lock a port first, so that an open or
 * a search meets it as held and has to leave it alone.
 */
#include "bridge/serial.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "bridge/config.hpp"
#include "testkit/fake_grbl.hpp"
#include "bridge/json_writer.hpp"
#include "bridge/tests/link_rig.hpp"
#include "bridge/tests/temp_folder.hpp"
#include "testkit/pty_baud.hpp"

namespace {

namespace fs = std::filesystem;

// Lays out devices/ with real directories and class/tty with links into them, as sysfs does. The
// three helpers for ttys differ in what hangs above the tty: a USB device with a vendor id, a
// platform device without one, or no device link at all.
class FakeSysfs : public TempFolder {
 protected:
  void SetUp() override {
    TempFolder::SetUp();
    root = folder;
    // The helpers put links straight into class/tty, and making a link doesn't create its parent
    // directories.
    fs::create_directories(root / "class" / "tty");
  }

  // An ofstream doesn't create missing directories, so they are made first. The stream is a
  // temporary, flushed and closed at the end of its statement, so the text is on disk when this
  // returns.
  void file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }

  // A USB device at `usb` (relative to devices/) with a tty below `iface`.
  void usbTty(const std::string& name, const std::string& usb, const std::string& vendor,
              const std::string& product) {
    const fs::path device = root / "devices" / usb;
    // Sysfs attributes end in a line feed. The expected chips and products have none, so the
    // lister has to strip it.
    file(device / "idVendor", vendor + "\n");
    file(device / "idProduct", "7523\n");
    // An empty product leaves the file out altogether, like an adapter that reports no product
    // string.
    if (!product.empty()) file(device / "product", product + "\n");
    // For usb "pci0000:00/usb1/1-1" the interface directory is 1-1/1-1:1.0 and the tty sits in
    // 1-1/1-1:1.0/tty/ttyUSB0. The vendor id is therefore one level above the directory that the
    // tty's device link leads to.
    const fs::path iface = device / (fs::path(usb).filename().string() + ":1.0");
    const fs::path tty = iface / "tty" / name;
    fs::create_directories(tty);
    // A relative link is resolved from the directory that holds it, so the target is worked out
    // against the tty directory: here "../..".
    fs::create_directory_symlink(fs::relative(iface, tty), tty / "device");
    fs::create_directory_symlink(fs::relative(tty, root / "class" / "tty"), root / "class" / "tty" / name);
  }

  // Has a device link like a USB port, but no idVendor file in the directories above it.
  void platformTty(const std::string& name) {
    const fs::path device = root / "devices" / "platform" / "serial8250";
    const fs::path tty = device / "tty" / name;
    fs::create_directories(tty);
    fs::create_directory_symlink(fs::relative(device, tty), tty / "device");
    fs::create_directory_symlink(fs::relative(tty, root / "class" / "tty"), root / "class" / "tty" / name);
  }

  // Gets no device link, which is how a console such as tty0 differs from a port with hardware
  // behind it.
  void virtualTty(const std::string& name) {
    const fs::path tty = root / "devices" / "virtual" / "tty" / name;
    fs::create_directories(tty);
    fs::create_directory_symlink(fs::relative(tty, root / "class" / "tty"), root / "class" / "tty" / name);
  }

  bridge::PortSystem system() const { return {root.string(), "/dev"}; }

  fs::path root;
};

// The ports are added out of order, so the result can't come from the order of creation. ttyUSB1
// comes last although its name sorts before ttyUSB2, because vendor 1234 has no known chip. ttyS0
// and tty0 drop out.
TEST_F(FakeSysfs, KnownChipsComeFirstThenOtherUSBPorts) {
  usbTty("ttyUSB1", "pci0000:00/usb1/1-3", "1234", "Mystery Adapter");
  usbTty("ttyUSB0", "pci0000:00/usb1/1-1", "1a86", "USB Serial");
  usbTty("ttyACM0", "pci0000:00/usb1/1-2", "2341", "Arduino Uno");
  usbTty("ttyUSB2", "pci0000:00/usb2/2-1", "0403", "");
  platformTty("ttyS0");
  virtualTty("tty0");

  const std::vector<bridge::PortInfo> expected = {
      {"/dev/ttyACM0", "Arduino", "Arduino Uno"},
      {"/dev/ttyUSB0", "CH340", "USB Serial"},
      {"/dev/ttyUSB2", "FTDI", ""},
      {"/dev/ttyUSB1", "", "Mystery Adapter"},
  };
  EXPECT_EQ(bridge::ListPorts(system()), expected);

  // In the JSON an empty chip or product is left out rather than written as an empty string.
  bridge::JSONWriter out;
  out.BeginArray();
  for (const bridge::PortInfo& port : bridge::ListPorts(system())) bridge::WriteJSON(out, port);
  out.EndArray();
  EXPECT_EQ(out.Text(),
            R"([{"name":"/dev/ttyACM0","chip":"Arduino","product":"Arduino Uno"},)"
            R"({"name":"/dev/ttyUSB0","chip":"CH340","product":"USB Serial"},)"
            R"({"name":"/dev/ttyUSB2","chip":"FTDI"},{"name":"/dev/ttyUSB1","product":"Mystery Adapter"}])");
}

TEST_F(FakeSysfs, ChipsByVendorIdInEitherCase) {
  EXPECT_EQ(bridge::ChipOf("1a86"), "CH340");
  EXPECT_EQ(bridge::ChipOf("10C4"), "CP210x");
  EXPECT_EQ(bridge::ChipOf("2a03"), "Arduino");
  EXPECT_EQ(bridge::ChipOf("303a"), "ESP32");
  EXPECT_EQ(bridge::ChipOf("0483"), "STM32");
  EXPECT_EQ(bridge::ChipOf("ffff"), "");
}

// Without a tree the names in the device directory decide. "ttyS" has no number and is left out
// along with tty0 and null, and chip and product stay empty as there is nothing to read them from.
TEST_F(FakeSysfs, WithoutTheDeviceTreeEverySerialDeviceIsListed) {
  const fs::path dev = root / "dev";
  for (const char* name : {"ttyUSB0", "ttyS1", "tty0", "null", "ttyACM3", "ttyAMA0", "ttyS"}) {
    file(dev / name, "");
  }
  const bridge::PortSystem noTree{(root / "missing").string(), dev.string()};
  const std::vector<bridge::PortInfo> expected = {
      {dev.string() + "/ttyACM3", "", ""},
      {dev.string() + "/ttyAMA0", "", ""},
      {dev.string() + "/ttyS1", "", ""},
      {dev.string() + "/ttyUSB0", "", ""},
  };
  EXPECT_EQ(bridge::ListPorts(noTree), expected);
}

TEST_F(FakeSysfs, SearchWithoutPortsOrWithAnAbsentPortFails) {
  bridge::PortSearch search(system(), linkrig::FastSearch());
  EXPECT_EQ(search.FindGRBL(bridge::Config{}).error, "no USB serial ports found");

  bridge::Config config;
  // A configured port is tried without being listed, so the failure names that port instead of
  // saying that none were found.
  config.serialPort = "/dev/ttyUSB9-not-here";
  EXPECT_EQ(search.FindGRBL(config).error, "no GRBL controller answered on /dev/ttyUSB9-not-here");
}

// One run of the search. A configuredBaud of 0 leaves the rate to the search, and resets counts
// the soft resets the fake controller took in, not those sent at a rate it couldn't hear.
struct SearchCase {
  const char* name;
  int laserBaud;
  bool bannerOnOpen;
  int configuredBaud;
  int foundBaud;  // 0: not found
  std::size_t resets;
};

// GoogleTest finds this by the type's namespace and prints the row's name instead of its raw
// bytes.
void PrintTo(const SearchCase& c, std::ostream* out) { *out << c.name; }

class Search : public ::testing::TestWithParam<SearchCase> {};

TEST_P(Search, FindsTheBanner) {
  const SearchCase& c = GetParam();
  testkit::FakeGrblOptions options = linkrig::Laser();
  options.baud = c.laserBaud;
  options.bannerOnOpen = c.bannerOnOpen;
  auto fake = testkit::FakeGrbl::OnPty(options);
  // Neither directory exists, so the configured port is the one place where the fake can be found.
  bridge::PortSearch search(bridge::PortSystem{"/nonexistent", "/nonexistent"}, linkrig::FastSearch());
  bridge::Config config;
  config.serialPort = fake->PortName();
  config.baud = c.configuredBaud;

  bridge::FoundGRBL found = search.FindGRBL(config);
  if (c.foundBaud == 0) {
    EXPECT_EQ(found.port, nullptr);
    EXPECT_EQ(found.error, "no GRBL controller answered on " + fake->PortName());
  } else {
    ASSERT_NE(found.port, nullptr) << found.error;
    EXPECT_EQ(found.name, fake->PortName());
    EXPECT_EQ(found.baud, c.foundBaud);
    EXPECT_EQ(found.banner, "Grbl 1.1h ['$' for help]");
  }
  EXPECT_EQ(fake->RealtimeCount('\x18'), c.resets);
}

INSTANTIATE_TEST_SUITE_P(
    Bauds, Search,
    ::testing::Values(
        // The first rate hears nothing, resets unheard, and the second answers on opening.
        SearchCase{"SecondRate", 250000, true, 0, 250000, 0},
        // A board that doesn't reset on opening answers the soft reset.
        SearchCase{"AfterSoftReset", 115200, false, 0, 115200, 1},
        SearchCase{"ConfiguredRateOnly", 230400, true, 230400, 230400, 0},
        SearchCase{"WrongConfiguredRate", 57600, true, 9600, 0, 0}),
    [](const ::testing::TestParamInfo<SearchCase>& row) { return std::string(row.param.name); });

}  // namespace

namespace {

using namespace std::chrono_literals;

// The fake stays quiet on opening, so WaitBanner sees just the text sent here. A banner comes back
// without the blanks around it and with its case kept, a banner without a line end is still taken,
// and a complete line from other firmware gives nullopt.
TEST(WaitBanner, SkipsOtherLinesAndTakesAnUnfinishedOne) {
  testkit::FakeGrblOptions options = linkrig::Laser();
  options.bannerOnOpen = false;
  auto fake = testkit::FakeGrbl::OnPty(options);
  bridge::OpenedPort opened = bridge::OpenSerialPort(fake->PortName(), 115200);
  ASSERT_NE(opened.port, nullptr) << opened.error;

  fake->Send("\xfe\xfe\r\n[MSG:booting]\r\n  GRBL 1.1f ['$' for help]  \r\n");
  EXPECT_EQ(bridge::WaitBanner(*opened.port, 2s, 20ms), "GRBL 1.1f ['$' for help]");

  fake->Send("grbl 1.1 without a line end");
  EXPECT_EQ(bridge::WaitBanner(*opened.port, 300ms, 20ms), "grbl 1.1 without a line end");

  fake->Send("Marlin 2.0\r\n");
  EXPECT_EQ(bridge::WaitBanner(*opened.port, 100ms, 20ms), std::nullopt);
}

}  // namespace

namespace {

namespace fs = std::filesystem;

// Another program on a port: opened and locked as the bridge does.
class Holder {
 public:
  // O_NOCTTY keeps the port from becoming the test's controlling terminal, and O_NONBLOCK keeps
  // the open from waiting for a carrier.
  explicit Holder(const std::string& port)
      : fd_(::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    // A flock belongs to the open file description, not to the process. That is why a second open
    // within this same test run conflicts with it as another program's would.
    EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
  }
  // Closing the last descriptor of the open file also drops the lock.
  ~Holder() { ::close(fd_); }
  // A copy would close the same descriptor twice.
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

TEST(ExclusivePort, ASecondOpenIsRefusedAndLeavesThePortAlone) {
  auto fake = testkit::FakeGrbl::OnPty(linkrig::Laser());
  bridge::OpenedPort first = bridge::OpenSerialPort(fake->PortName(), 115200);
  ASSERT_NE(first.port, nullptr) << first.error;

  // Asks for another rate than the first open, so that a refused open which still touched the
  // terminal would show.
  bridge::OpenedPort second = bridge::OpenSerialPort(fake->PortName(), 9600);
  EXPECT_EQ(second.port, nullptr);
  EXPECT_EQ(second.error, fake->PortName() + " is in use by another program");
  EXPECT_TRUE(second.inUse);
  // The rate belongs to the terminal and not to a descriptor, so a separate look that takes no
  // lock reads what the first open set.
  const int look = ::open(fake->PortName().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  EXPECT_EQ(testkit::TerminalBaud(look), 115200) << "the refused open changed the rate";
  ::close(look);

  // Let go, the port opens again.
  first.port->Close();
  EXPECT_NE(bridge::OpenSerialPort(fake->PortName(), 115200).port, nullptr);
}

class HeldPorts : public TempFolder {
 protected:
  void SetUp() override {
    TempFolder::SetUp();
    fs::create_directories(folder / "dev");
  }
  // A port the search lists, named `name`, that leads to `target`.
  std::string listed(const std::string& name, const std::string& target) {
    fs::create_symlink(target, folder / "dev" / name);
    return (folder / "dev" / name).string();
  }
  bridge::PortSearch search() const {
    // The missing device tree makes the lister go by the names in the temporary dev folder, where
    // the links look like real ports.
    return bridge::PortSearch({"/nonexistent", (folder / "dev").string()}, linkrig::FastSearch());
  }
};

TEST_F(HeldPorts, TheSearchPassesOverAPortAnotherProgramHolds) {
  auto other = testkit::FakeGrbl::OnPty(linkrig::Laser());
  auto ours = testkit::FakeGrbl::OnPty(linkrig::Laser());
  const std::string otherPort = listed("ttyACM0", other->PortName());
  const std::string ourPort = listed("ttyUSB0", ours->PortName());
  // The lock is taken on the pseudo-terminal itself while the search opens the link. Both reach
  // the same file, so the lock still counts. ttyACM0 sorts before ttyUSB0, which puts the held
  // port first in the search's way.
  Holder holder(other->PortName());

  bridge::PortSearch portSearch = search();
  bridge::FoundGRBL found = portSearch.FindGRBL(bridge::Config{});
  ASSERT_NE(found.port, nullptr) << found.error;
  EXPECT_EQ(found.name, ourPort);
  found.port->Close();
  // The other program's laser got no soft reset and no line.
  EXPECT_EQ(other->RealtimeCount('\x18'), 0u);
  EXPECT_EQ(other->LineCount(), 0u);

  bridge::Config configured;
  configured.serialPort = otherPort;
  EXPECT_EQ(portSearch.FindGRBL(configured).error, otherPort + " is in use by another program");
}

TEST_F(HeldPorts, AFailedSearchNamesTheHeldPortsApart) {
  auto other = testkit::FakeGrbl::OnPty(linkrig::Laser());
  int master = -1;
  int slave = -1;
  // Nothing reads or writes the master end, so the slave opens normally and stays silent.
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const std::string otherPort = listed("ttyACM0", other->PortName());
  const std::string silentPort = listed("ttyUSB0", ::ttyname(slave));
  Holder holder(other->PortName());

  bridge::Config config;
  config.baud = 115200;
  bridge::PortSearch portSearch = search();
  // The silent port was tried and the held one was not, so they are reported in separate parts,
  // the silent one first even though ttyACM0 sorts before it.
  EXPECT_EQ(portSearch.FindGRBL(config).error,
            "no GRBL controller answered on " + silentPort + "; " + otherPort + " is in use by another program");
  ::close(slave);
  ::close(master);
}

}  // namespace
