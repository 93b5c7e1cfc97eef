#pragma once

// The camera line-up: the laser burns a grid of dots on a card over the
// whole bed, the bridge's camera photographs it with the head parked at each
// back corner, and the engine fits a camera model from the pictures. "Use
// This" keeps the model for the bridge and shows the camera under the
// design. The same sheet offers the check burn of two marks.
#include <QFuture>
#include <QImage>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/base/json.hpp"
#include "app/design/camera/camera_check.hpp"
#include "app/design/camera/camera_moves.hpp"
#include "app/laser/bridge/bridge_readings.hpp"
#include "app/widgets/sheet.hpp"

class AppState;
class BridgeController;
class CameraWatching;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace widgets {
class Overlay;
class TapControl;
}  // namespace widgets

class CameraCalibrationSheet : public sheets::SheetFrame {
  Q_OBJECT

 public:
  enum class Stage { setup, working, done, failed };

  // The waits of the flows; tests shrink them.
  struct Timing {
    std::chrono::milliseconds jobPoll{500};  // between status reads while a burn runs
    std::chrono::milliseconds drawn{50};     // lets the message show before the engine holds the UI thread
    CameraMoves::Timing moves;
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  };

  // `lineup` is the developer hook's mode; none when the user opened it.
  CameraCalibrationSheet(widgets::Overlay& overlay, AppState& state, BridgeController& bridge,
                         std::optional<QString> lineup);
  ~CameraCalibrationSheet() override;

  Stage stage() const { return stage_; }
  const QString& message() const { return message_; }
  const QString& problem() const { return problem_; }
  const Json& model() const { return model_; }  // null until a line-up succeeds
  const QImage& preview() const { return preview_; }
  const std::optional<std::vector<std::string>>& beforePictures() const { return before_; }
  const std::optional<CameraCheckResult>& checkResult() const { return checkResult_; }
  bool cancelled() const { return cancelled_; }
  bool shown() const;
  // The laser is free: a status, connected, nobody driving it.
  bool laserFree() const;
  int dotCount();
  QSizeF bed() const;
  double power() const;  // "camera.cal.power", percent, 25 when absent
  double speed() const;  // "camera.cal.speed", mm/min, 1500 when absent

  // The opening steps: the stored model synced, then the hook's mode.
  void open();
  // The line-up, with or without burning the dots first.
  void calibrate(bool burn, std::function<void()> done = {});
  // The check burn with the sheet's model, else the stored one.
  void startCheck(std::function<void()> done = {});
  void confirmBurn();
  void confirmCheck();
  using Next = std::function<void()>;
  using Fail = std::function<void(std::string)>;
  // The flows' burn step: the engine's job answer ({"text",
  // "estimatedSeconds"}) run on the bridge under `name`, waited for until
  // the bridge reports it completed; any other end fails with a sentence.
  void burn(const std::string& name, const Json& job, Next then, Fail fail);
  // Keeps the model for the bridge, shows the camera under the design, closes.
  void use();
  // The header's left button.
  void cancel();
  void close();

  QRect placeIn(const QSize& area);
  widgets::TapControl* leftButton() const { return left_; }
  widgets::TapControl* useButton() const { return use_; }
  QLabel* titleLabel() const { return title_; }
  QWidget* content() const { return content_; }

  Timing timing;

 signals:
  void stageChanged();

 private:
  template <class T>
  using Then = std::function<void(T)>;

  const Json& grid();
  std::vector<QPointF> gridPoints();
  std::string bridgeKey() const;
  double fullPower() const;
  bool hasStoredModel() const;

  void setStage(Stage stage);
  bool working(const QString& text, const Fail& fail);
  void lockFocus(Then<std::optional<std::int64_t>> then, Fail fail);
  void bedPictures(const std::string& what, Then<std::vector<std::string>> then, Fail fail);
  // The bed-sized job of the engine's `command` (dots or check marks), burned.
  void burnMarks(const std::string& name, const char* command, Next then, Fail fail);
  void picturesFrom(std::size_t corner, std::string what, std::vector<std::string> taken,
                    Then<std::vector<std::string>> then, Fail fail);
  void waitForJob(std::string name, std::chrono::steady_clock::time_point deadline, Next then, Fail fail);
  void afterDrawn(Next then);
  void finishCalibration(std::optional<std::int64_t> focus, std::vector<std::string> after, Fail fail, Next done);
  void runCheck(Json model, Then<CameraCheckResult> done);

  void rebuild();
  // Shows the lines done of the burn running now, in place.
  void showBurnProgress();
  // After the next build, scrolls the widget of that name into view.
  void reveal(const char* name);
  void revealNow();
  QString key();
  void buildHeader();
  void buildBody();
  void layBody();
  QWidget* checkSection(const QString& title, QWidget* parent);
  void setLive(bool on, int index);

  AppState& state_;
  QPointer<BridgeController> bridge_;
  std::optional<QString> lineup_;

  Stage stage_ = Stage::setup;
  QString message_;
  QString problem_;
  Json model_;
  QImage preview_;
  std::optional<std::vector<std::string>> before_;
  bool cancelled_ = false;
  std::optional<CameraCheckResult> checkResult_;
  Json grid_;
  bool closed_ = false;

  QWidget* header_;
  widgets::TapControl* left_ = nullptr;
  widgets::TapControl* use_ = nullptr;
  QLabel* title_ = nullptr;
  // The job being burned and waited for, empty between burns.
  std::string burning_;
  QPointer<QLabel> burnProgress_;
  const char* reveal_ = nullptr;
  QScrollArea* scroller_;
  QWidget* content_;
  QVBoxLayout* column_;
  QWidget* upper_ = nullptr;
  QPointer<CameraWatching> live_;
  QWidget* lower_ = nullptr;
  QString builtKey_;
  QString headerKey_;
  bool rebuildQueued_ = false;
};

namespace camera_alignment {

// Opens the line-up sheet for the bridge over `context`'s window, as a
// dialog that a click outside does not close; the future finishes when it
// closes. `lineup` is the developer hook's mode.
QFuture<void> showCameraCalibration(QWidget* context, BridgeController& bridge,
                                    std::optional<QString> lineup = std::nullopt);
// The same, for a caller that holds the application state.
QFuture<void> showCameraCalibration(QWidget* context, AppState& state, BridgeController& bridge,
                                    std::optional<QString> lineup = std::nullopt);

// The words for a bridge job's state, as the burn's failure names it.
QString jobStateLabel(BridgeJobState state);

}  // namespace camera_alignment
