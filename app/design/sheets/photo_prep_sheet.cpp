/*
 * Previews the engine's prepared picture while the user picks a style and a detail, then has the
 * engine apply the same choice. A picked style or a released slider goes to render(), which takes
 * a new generation, reports the choice and waits for a quiet moment and an idle state;
 * makePreview() then calls the engine in the background. takePreview() stores the outcome and
 * rebuild() brings the controls in line with it. The sheet's action never asks the body: it reads
 * a shared copy of the choice that the reports keep current.
 */
#include "app/design/sheets/photo_prep_sheet.hpp"

#include <QByteArray>
#include <QDebug>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <memory>

#include "app/base/background.hpp"
#include "app/base/engine.hpp"
#include "app/base/prefs.hpp"
#include "app/design/controls/picture_controls.hpp"
#include "app/state/app_scope.hpp"
#include "app/state/app_state.hpp"
#include "app/widgets/kit.hpp"
#include "app/widgets/sheet.hpp"

namespace pictures {

namespace {

// The quiet time after the last change before a preview is asked for.
constexpr int previewDelayMs = 120;

// Bytes that Qt cannot read give a null image and no exception; takePreview() checks for that
// before it replaces the prepared picture.
QImage decoded(const QByteArray& bytes) { return QImage::fromData(bytes); }

// Throws when the value is not a string. Both uses stand inside the worker's try, so that ends as
// the preview's problem.
QByteArray fromBase64(const Json& text) {
  return QByteArray::fromBase64(QByteArray::fromStdString(text.get<std::string>()));
}

// Rounds to the nearest whole number: 0.126 gives "13 %".
QString percent(double fraction) { return QString::number(std::lround(fraction * 100)) + " %"; }

// A row of the card whose content is inset 12.
QWidget* inset(QWidget* inner) {
  auto* holder = new QWidget;
  auto* column = new QVBoxLayout(holder);
  column->setContentsMargins(12, 10, 12, 10);
  column->addWidget(inner);
  return holder;
}

}  // namespace

// Each value falls back by itself: a stored style without a stored detail keeps the style and
// takes 0.5.
PhotoPrepChoice storedPhotoPrep(const Prefs& prefs) {
  PhotoPrepChoice choice;
  if (auto style = prefs.text("photoPrep.style")) choice.style = QString::fromStdString(*style);
  if (auto detail = prefs.number("photoPrep.detail")) choice.detail = *detail;
  return choice;
}

// The last return serves "photo" and any style not named above it.
QString photoPrepNote(const QString& style) {
  if (style == "sketch")
    return "A soft pencil drawing: less to burn than a photo, and faces stay recognisable. Everything happens on "
           "this computer.";
  if (style == "lineArt")
    return "Black lines on white. Engrave it as it is, or use Trace to outlines afterwards to cut or score the "
           "lines. Everything happens on this computer.";
  return "Grey with its tones spread out and fine detail lifted, for the image layer's dithering. Everything "
         "happens on this computer.";
}

// Creates the controls mostly empty and leaves their contents to rebuild(). No preview is asked
// for here; that waits for the first showEvent().
PhotoPrepBody::PhotoPrepBody(Json shape, PhotoPrepChoice choice, std::function<void(const PhotoPrepChoice&)> report,
                             QWidget* parent)
    : QWidget(parent), shape_(std::move(shape)), choice_(std::move(choice)), report_(std::move(report)) {
  setObjectName("photoPrepBody");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 12, 0, 0);
  column->setSpacing(0);

  picture_ = new PictureView({.ground = Qt::white, .height = 300, .radius = 12, .smooth = true});
  picture_->setObjectName("photoPrepPicture");
  column->addWidget(picture_);
  column->addSpacing(12);

  original_ = new widgets::SwitchRow("Show the original", false, nullptr);
  original_->setObjectName("photoPrepOriginal");
  problemText_ = new QLabel;
  problemText_->setObjectName("photoPrepProblem");
  problemText_->setFont(widgets::kitFont(15));
  problemText_->setWordWrap(true);
  QPalette palette = problemText_->palette();
  palette.setColor(QPalette::WindowText, widgets::warning);
  problemText_->setPalette(palette);
  styles_ = new widgets::Segmented({}, {}, nullptr);
  styles_->setObjectName("photoPrepStyle");
  // Dragging changes the choice and the label only, and the release asks for a preview, so one
  // drag costs one request. The callback uses `detail_`, which is set just below, before the user
  // can move anything.
  auto* detailSlider = new RealSlider({0, 1, 100}, choice_.detail,
                                      {.started = nullptr,
                                       .moved =
                                           [this](double value) {
                                             choice_.detail = value;
                                             detail_->setValueText(percent(value));
                                           },
                                       .ended = [this] { render(); }});
  detailSlider->setObjectName("photoPrepDetail");
  detail_ = new SliderRow("Detail", detailSlider);
  auto* problemRow = inset(problemText_);
  problemRow->setObjectName("photoPrepProblemRow");
  auto* card = new widgets::GroupCard({original_, problemRow, inset(styles_), detail_});
  column->addWidget(card);

  note_ = widgets::footnote({});
  note_->setContentsMargins(16, 6, 16, 0);
  column->addWidget(note_);
  rebuild();
}

PhotoPrepBody::~PhotoPrepBody() { generation_.dispose(); }

// Only the first showing asks for a preview, as a widget may be hidden and shown again. The wait
// also matters for AppScope::read(): showPhotoPrep() creates the body without a parent, and by now
// it sits in the sheet.
void PhotoPrepBody::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (shown_) return;
  shown_ = true;
  render();
}

void PhotoPrepBody::render() {
  const int generation = generation_.next();
  // Reported before the delay, so that "Use this" pressed right after a change takes the new
  // choice even if its preview never ran.
  if (report_) report_(choice_);
  QPointer<PhotoPrepBody> self(this);
  QTimer::singleShot(previewDelayMs, this, [self, generation] {
    // The generation is checked after the delay and again once the state is idle, since a newer
    // change may come during either wait. Changes at 0 ms and 80 ms lead to one preview, asked for
    // at 200 ms.
    if (!self || !self->generation_.holds(generation)) return;
    AppScope::read(self).whenIdle(self, [self, generation] {
      if (self && self->generation_.holds(generation)) self->makePreview(generation);
    });
  });
}

void PhotoPrepBody::makePreview(int generation) {
  // On a large photo the engine takes seconds: made off the window's thread
  // as work on the design, as the Photo section's preview is, so that the
  // sheet's "Use this" and the edits wait for it rather than hold the
  // window's thread at the engine's door. Its end is told to the state even
  // once the sheet is gone.
  AppState& state = AppScope::read(this);
  // Paired with the endWork() in the completion callback. If that were skipped, whatever waits
  // through whenIdle() would go on waiting.
  state.beginWork();
  QPointer<PhotoPrepBody> self(this);
  // All the worker needs is copied into its captures here, on the window's thread, so it never
  // reads the body, which may change or be deleted meanwhile. Whether to fetch the picture's own
  // file is also decided here.
  inBackground(
      &state,
      [engine = state.engine(), id = shape_.value("id", Json()), style = choice_.style.toStdString(),
       detail = choice_.detail, fetch = !stored_] {
        Preview made;
        try {
          // Fetched first, so that the original can still be shown when the "photoPrep" call after
          // it throws.
          if (fetch) made.stored = decoded(fromBase64(engine.call("imageData", Json{{"id", id}})));
          const Json answer =
              engine.call("photoPrep", Json{{"id", id}, {"style", style}, {"detail", detail}, {"preview", true}});
          made.prepared = decoded(fromBase64(answer.at("png")));
        } catch (const std::exception& failed) {
          made.problem = QString::fromUtf8(failed.what());
        }
        return made;
      },
      [&state, self, generation](Outcome<Preview> outcome) {
        if (self) {
          // An outcome without a value becomes a Preview that holds just the problem, so
          // takePreview() has a single form to deal with.
          if (!outcome.value) outcome.value.emplace().problem = QString::fromStdString(outcome.problem);
          self->takePreview(generation, std::move(*outcome.value));
        }
        // Outside the check on the body, as the work has ended even when nobody is left to see the
        // result.
        state.endWork();
      });
}

void PhotoPrepBody::takePreview(int generation, Preview made) {
  if (made.stored && !stored_) stored_ = std::move(made.stored);
  // Previews end in the order they were asked for: one for an earlier
  // choice still beats the spinner or an older picture until the next comes.
  if (!made.problem && !made.prepared.isNull()) prepared_ = std::move(made.prepared);
  // Only the newest request may set or clear the problem, because an older answer says nothing
  // about the choice now selected. After a failure the earlier picture stays, with the problem
  // shown below it.
  if (generation_.holds(generation)) {
    if (made.problem) {
      problem_ = std::move(made.problem);
    } else {
      problem_.reset();
    }
  }
  rebuild();
}

// Writes the body's state into every control without calling the engine, so it can be run after
// any change.
void PhotoPrepBody::rebuild() {
  // This binds a temporary copy, which lives until the function ends. Copies of a QImage share its
  // cache key, so the comparison below still recognises an unchanged picture. An original that has
  // not arrived yet counts as a null image.
  const QImage& shown = showOriginal_ ? (stored_ ? *stored_ : QImage()) : prepared_;
  // The spinner only until the first picture; later ones replace it whole.
  if (shown.cacheKey() != picture_->picture().cacheKey()) picture_->setPicture(shown);
  original_->set("Show the original", showOriginal_, [this](bool on) {
    showOriginal_ = on;
    rebuild();
  });
  problemText_->setText(problem_.value_or(QString()));
  // Hides the whole inset row and not just the label, or its margins would leave a gap in the
  // card.
  problemText_->parentWidget()->setVisible(problem_.has_value());
  styles_->set({{"photo", "Photo"}, {"sketch", "Sketch"}, {"lineArt", "Line art"}}, choice_.style,
               [this](const QString& style) {
                 // The controls and the footnote follow at once; the picture changes only when the
                 // new preview arrives.
                 choice_.style = style;
                 rebuild();
                 render();
               });
  detail_->slider()->setReal(choice_.detail);
  // While the slider is held, its own `moved` callback keeps the label current.
  if (!detail_->slider()->isSliderDown()) detail_->setValueText(percent(choice_.detail));
  note_->setText(photoPrepNote(choice_.style));
}

QFuture<void> showPhotoPrep(QWidget* context, const Json& shape) {
  AppState& state = AppScope::read(context);
  // Starts from the stored choice and is shared by the two callbacks below: the body's reports
  // overwrite it, the action reads it.
  auto choice = std::make_shared<PhotoPrepChoice>(storedPhotoPrep(state.prefs()));
  sheets::SheetOptions options;
  options.title = "Make engrave-ready";
  options.action = "Use this";
  options.cancel = "Cancel";
  options.width = 640;
  options.body = [shape, choice](sheets::Sheet&) {
    return new PhotoPrepBody(shape, *choice, [choice](const PhotoPrepChoice& now) { *choice = now; });
  };
  const Json id = shape.value("id", Json());
  // The choice is stored before the engine is asked, so it is remembered even if the engine then
  // refuses.
  options.onAction = [&state, choice, id] {
    state.prefs().set("photoPrep.style", choice->style.toStdString());
    state.prefs().set("photoPrep.detail", choice->detail);
    // After a preview still under way, and off the window's thread: the
    // sheet closes either way, and a refusal is not shown to the user.
    const Json arguments{{"id", id}, {"style", choice->style.toStdString()}, {"detail", choice->detail}};
    // The arguments are copied, as this may run after the sheet has gone. Unlike makePreview()'s
    // call they carry no "preview" entry, so this one changes the design.
    state.whenIdle(&state, [&state, arguments] {
      state.runInBackground(&state, "photoPrep", arguments, [](const std::string& refused) {
        if (!refused.empty())
          qDebug().noquote() << "Making the picture engrave-ready failed:" << QString::fromStdString(refused);
      });
    });
    return true;
  };
  return sheets::showSheet(context, std::move(options));
}

}  // namespace pictures
