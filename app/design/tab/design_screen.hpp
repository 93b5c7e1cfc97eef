#pragma once

// The Design tab: the canvas with its floating bar (framing, "Send to
// Laser"), the inspector column, the tab's keyboard shortcuts, the file
// flows and the burn preparation that leads to the burn preview.
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/base/json.hpp"
#include "app/design/controls/design_files.hpp"
#include "app/widgets/kit.hpp"

class AppState;
class BurnPreview;
class BurnResult;
class DesignCanvas;
class DesignController;
class FrameButtons;
class QHBoxLayout;
class QLabel;
class SidePanel;
namespace widgets {
class Overlay;
}  // namespace widgets

// The page "Set-up Guide" opens.
inline constexpr const char* setupGuideAddress = "https://morv.app/guide/setup";

class DesignScreen : public QWidget {
  Q_OBJECT

 public:
  // One entry of the Add or More menu; a divider carries nothing else.
  struct MenuEntry {
    QString label;
    widgets::Icon icon = widgets::Icon::None;
    std::function<void()> action;
    bool enabled = true;
    bool destructive = false;
    bool divider = false;
  };
  // What the burn preparation asks of the laser: mm/min and mm/s², none
  // when unknown.
  struct LaserRates {
    std::function<std::optional<double>()> rapidRate;
    std::function<std::optional<double>()> acceleration;
  };

  DesignScreen(AppState& state, DesignController& controller, QWidget* parent = nullptr);
  ~DesignScreen() override;

  void setFileChooser(design_files::Chooser chooser) { chooser_ = std::move(chooser); }
  void setLaserRates(LaserRates rates) { rates_ = std::move(rates); }

  bool busy() const { return busy_; }
  bool keepProportions() const { return keepProportions_; }
  void setKeepProportions(bool keep);
  QSizeF fittedBed() const { return fittedBed_; }

  std::vector<MenuEntry> addMenu();
  std::vector<MenuEntry> moreMenu();

  // The file flows: each opens its dialog and, unless cancelled, sends its
  // command off the UI thread behind the busy card; failures show in "Can't
  // do that", as does a flow begun while the card is up.
  void importDrawing(const QString& kind);  // "svg", "dxf" or "pdf"
  void importImage();
  void openDesign();
  void saveDesign();

  // Prepares the burn (the material test's with `test`) and opens the burn
  // preview over the window; nothing while a preparation runs or a preview
  // is open.
  void prepareBurn(std::optional<Json> test = std::nullopt);
  BurnPreview* preview() const;
  // The material test sheet, its test burned through prepareBurn.
  void openMaterialTest();

  void fit();
  void problem(const QString& sentence);
  void notice(const QString& sentence);
  // "Morv is still busy…": one at a time, closed once the work has ended.
  void refuseWhileBusy();

  QWidget* canvasArea() const { return canvasArea_; }
  // Null while the inspector is off.
  SidePanel* sidePanel() const { return sidePanel_; }
  DesignCanvas* canvas() const { return canvas_; }
  widgets::PillButton* sendButton() const { return send_; }
  // Shown over the canvas while the design file can't be written.
  QWidget* saveProblemCard() const { return saveProblem_; }

 signals:
  // The preview closed (or the preparation failed): the preparation is over.
  void burnFinished();

 public slots:
  void refresh();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  friend class DesignCanvasArea;
  void canvasResized(QSize size);
  void placeOverlays();
  // The floating bar laid out for a canvas `width` wide: one row, or the
  // send button under the framing controls where one row doesn't fit.
  QSize barSizeFor(int width);
  void showSidePanel(bool shown);
  // The busy card over the canvas with `label`; while it shows the canvas,
  // the floating bar and the panel wait behind it.
  void setBusy(bool busy, const QString& label = {});
  // A design command that may run long on big inputs, run off the UI thread
  // behind the busy card; `done` gets its sentence once the answer has
  // landed, and only while the screen lives.
  void runLong(const QString& label, const char* command, const Json& arguments,
               std::function<void(const std::string& sentence)> done);
  void showImportNotes();
  void runBurn(std::optional<Json> test);
  // A material test's preview frames the test's own box, placed at the
  // head; a design's frames the design.
  enum class Framed { design, burn };
  void openPreview(BurnResult result, Framed framed);
  void send(const Json& info);
  void command(const char* name, const Json& arguments = Json::object());
  void bindShortcuts();
  // Gives the canvas the focus when nothing in the window holds it.
  void takeLostFocus();
  QSizeF bedSize() const;

  AppState& state_;
  DesignController& controller_;
  design_files::Chooser chooser_;
  LaserRates rates_;
  bool busy_ = false;
  QPointer<widgets::Overlay> busyRefusal_;
  bool keepProportions_ = true;
  QSizeF fittedBed_{0, 0};
  QWidget* canvasArea_;
  DesignCanvas* canvas_;
  QWidget* bar_;
  FrameButtons* frameButtons_;
  widgets::PillButton* send_;
  QWidget* busyCard_;
  QLabel* busyText_;
  QWidget* saveProblem_;
  widgets::Note* saveProblemNote_;
  QHBoxLayout* row_;
  QWidget* divider_;
  SidePanel* sidePanel_ = nullptr;
  QPointer<BurnPreview> preview_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
