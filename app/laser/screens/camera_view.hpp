#pragma once

// The bridge camera on screen: the card of the bridge screen, the picture
// that the card, the full-screen page and the camera line-up show, and the
// wrapper that counts a viewer while a picture is on screen.
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

#include "app/widgets/kit.hpp"

class AppState;
class CameraFeed;
class KeyedSection;
class QLabel;

namespace widgets {
class EverySecond;
}  // namespace widgets

namespace camera_view {

// A camera error as shown: first letter raised, a full stop added unless
// there is one; the empty text stays empty.
QString sentence(const QString& text);

// The product's web site; its set-up guide is at "/setup/".
inline constexpr const char* siteAddress = "https://morv.app";
inline constexpr const char* siteName = "morv.app";

}  // namespace camera_view

// Counts one viewer of the feed from when it is first shown until it is
// deleted; draws its child unchanged.
class CameraWatching : public QWidget {
  Q_OBJECT

 public:
  CameraWatching(CameraFeed& feed, QWidget* child, QWidget* parent = nullptr);
  ~CameraWatching() override;
  QWidget* child() const { return child_; }
  bool watching() const { return watching_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QPointer<CameraFeed> feed_;
  QWidget* child_;
  bool watching_ = false;
};

// The live picture: 4:3, black, rounded; the newest frame scaled to fit, a
// "Live" or "Waiting…" badge, the error pill, or "Turning the camera on…".
class CameraPicture : public QWidget {
  Q_OBJECT

 public:
  explicit CameraPicture(CameraFeed& feed, QWidget* parent = nullptr);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return width * 3 / 4; }
  QSize sizeHint() const override { return {400, 300}; }
  // What the badge reads now ("Live", "Waiting…"), empty while none shows.
  QString badgeText() const;
  // The picture's rectangle inside the widget, letterboxed to 4:3.
  QRectF box() const;

 signals:
  void tapped();

 public slots:
  void refresh();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void place();
  void updateBadge();
  QPointer<CameraFeed> feed_;
  QWidget* starting_;
  QWidget* errorPill_;
  QLabel* error_;
  widgets::EverySecond* badge_;
  QLabel* badgeLabel_;
};

// The picture over the whole window, closed by "Done" or Escape.
class CameraFullScreen : public QWidget {
  Q_OBJECT

 public:
  // Opens over `window` at once, taking the keyboard focus.
  static CameraFullScreen* open(QWidget* window, CameraFeed& feed);
  void close();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  CameraFullScreen(QWidget* window, CameraFeed& feed);
  CameraWatching* watching_;
  CameraPicture* picture_;
  widgets::PillButton* done_;
  bool closing_ = false;
};

// The camera card of the bridge screen.
class BridgeCameraCard : public widgets::LaserCard {
  Q_OBJECT

 public:
  BridgeCameraCard(AppState& state, CameraFeed& feed, std::function<void()> lineUp, QWidget* parent = nullptr);
  // "camera.show", true unless stored false.
  bool showing() const;

 public slots:
  void refresh();

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void elideName();
  QWidget* buildContent(const QString& key, QWidget* parent);
  void openFullScreen();

  AppState& state_;
  QPointer<CameraFeed> feed_;
  std::function<void()> lineUp_;
  QLabel* cameraName_;
  widgets::PillButton* toggle_;
  KeyedSection* content_;
  QLabel* message_ = nullptr;  // the text of the cases that show one
  bool askedInfo_ = false;
};
