// One QApplication for every test, off screen unless the run says otherwise.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>

#include "testing.hpp"
#include "testkit/loopback.hpp"

namespace {

// Every test starts with the fake engine unscripted, whatever the test
// before it scripted, so tests pass in any order.
class FreshFakeEngine : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override { control_.script("{}"); }
  app_testing::FakeEngineControl control_;
};

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// The leak checker's record of dynamically loaded libraries' thread-local
// blocks can hold a bogus range here (Qt's plug-ins load late), and its scan
// then crashes at exit; without that record it still scans every stack and
// static block.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
#endif

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The pinned look, for these widgets and for the programs the tests start:
  // the DejaVu faces alone, one scale, one DPI.
  qputenv("QT_SCALE_FACTOR", "1");
  qputenv("QT_FONT_DPI", "96");
  qputenv("FONTCONFIG_FILE", MORV_TEST_FONTS);
  // Engine::shared in these tests is the fake engine; the real one is opened by path.
  qputenv("MORV_FFI", MORV_FAKE_ENGINE);
  // The local bridge's port is one held closed for the whole run, unless a
  // test takes its own (LocalBridgePort): no test, nor a program it starts,
  // reaches a bridge this machine runs on 8023 or another suite's.
  const testkit::ClosedPort closedBridgePort;
  qputenv("MORV_BRIDGE_PORT", QByteArray::number(closedBridgePort.Port()));
  testing::UnitTest::GetInstance()->listeners().Append(new FreshFakeEngine);
  QApplication application(argc, argv);
  QApplication::setApplicationName("Morv");
  // The pinned look: one face, whatever the platform plug-in would pick.
  QApplication::setFont(QFont("DejaVu Sans", 10));
  return RUN_ALL_TESTS();
}
