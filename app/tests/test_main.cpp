// One QApplication for every test, off screen unless the run says otherwise.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Engine::shared in these tests is the fake engine; the real one is opened by path.
  qputenv("MORV_FFI", MORV_FAKE_ENGINE);
  QApplication application(argc, argv);
  QApplication::setApplicationName("Morv");
  // The pinned look: one face, whatever the platform plug-in would pick.
  QApplication::setFont(QFont("DejaVu Sans", 10));
  return RUN_ALL_TESTS();
}
