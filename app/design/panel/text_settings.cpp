/*
 * Edits one text shape: its string, font and size, and the straight line, arc or shape it runs
 * along. The widget works from its own copy of the shape, which set replaces and refresh reads to
 * fill the controls. An edit does not touch that copy: send applies it to a second copy of the
 * settings, runs "setText" with the whole object and, on a refusal, puts the controls back. Typed
 * text is the exception, as it waits in its field until it is submitted or applied.
 */
#include "app/design/panel/text_settings.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QSlider>
#include <QStringList>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <exception>
#include <string>

#include "app/base/engine.hpp"
#include "app/base/theme.hpp"
#include "app/design/canvas/canvas_shapes.hpp"
#include "app/design/controls/panel_controls.hpp"
#include "app/state/app_state.hpp"
#include "app/widgets/dialogs.hpp"
#include "app/widgets/fields.hpp"
#include "app/widgets/kit.hpp"

namespace {

constexpr double smallestSize = 0.5;
constexpr double smallestRadius = 1;
constexpr int listHeight = 400;
constexpr int sliderSteps = 1000;  // the slider's 0…1 in whole steps
constexpr const char* familiesProperty = "morvTextFamilies";

// The installed families, asked of the engine once for the run and kept on
// the state: fonts installed later show after a restart.
QStringList installedFamilies(AppState& state) {
  // An invalid value means that no answer has been stored yet. A stored empty list is valid and is
  // not asked for again, while a failed call or an answer that is no list stores nothing.
  const QVariant kept = state.property(familiesProperty);
  if (kept.isValid()) return kept.toStringList();
  QStringList families;
  try {
    const Json answer = state.engine().call("families");
    if (!answer.is_array()) return families;
    for (const Json& family : answer)
      if (family.is_string()) families << QString::fromStdString(family.get<std::string>());
  } catch (const std::exception&) {
    // Asked again at the next build; until then the list is empty.
    return families;
  }
  state.setProperty(familiesProperty, families);
  return families;
}

// A failure and an answer that is no string both give an empty name, so a refresh goes on without
// a selected font.
QString familyOf(const Engine& engine, const std::string& fontName) {
  try {
    const Json answer = engine.call("fontFamily", Json{{"font", fontName}});
    if (answer.is_string()) return QString::fromStdString(answer.get<std::string>());
  } catch (const std::exception&) {
    // No family known: the drop-down selects nothing.
  }
  return {};
}

// A true/false member; false when absent or of another type.
bool flag(const Json& object, const char* key) {
  // Uses find because reading an absent key with [] on a const Json is not allowed. A 1 or the
  // string "true" reads as false.
  const auto found = object.find(key);
  return found != object.end() && found->is_boolean() && found->get<bool>();
}

QLabel* noteLabel(const QString& text, const char* name) {
  QLabel* label = widgets::footnote(text);
  label->setObjectName(name);
  label->setContentsMargins(16, 10, 16, 10);
  return label;
}

}  // namespace

TextSettings::TextSettings(AppState& state, Json shape, QWidget* parent)
    : QWidget(parent), state_(state), shape_(std::move(shape)) {
  setObjectName("textSettings");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  rows_ = new panels::RowColumn;
  column->addWidget(rows_);

  // Remembers the design's text last put into the field; set compares against it to tell a change
  // in the design from the user's typing.
  shownString_ = string();
  text_ = new panels::TextEntry("Text", 4);
  text_->setObjectName("textSettingsText");
  // Filled before textChanged is connected, because that handler calls refreshApply, which needs
  // the button created further down.
  text_->setPlainText(shownString_);
  text_->setOnSubmit([this] { commitText(); });
  auto* textRow = new QWidget;
  auto* textLayout = new QHBoxLayout(textRow);
  textLayout->setContentsMargins(12, 4, 12, 4);
  textLayout->addWidget(text_);
  rows_->addRow(textRow);

  apply_ = new panels::TextButton("Apply text", widgets::accent, {});
  apply_->setObjectName("applyText");
  applyRow_ = new QWidget;
  auto* applyLayout = new QHBoxLayout(applyRow_);
  applyLayout->setContentsMargins(16, 2, 16, 2);
  applyLayout->addStretch(1);
  applyLayout->addWidget(apply_);
  rows_->addRow(applyRow_);

  fieldsNote_ = noteLabel("Fields are filled in from Text fields below.", "fieldsNote");
  rows_->addRow(fieldsNote_);

  font_ = new panels::FontList;
  font_->setObjectName("fontFamily");
  rows_->addRow(new panels::LabelledRow("Font", font_));

  // This control and those below start without real values or handlers; the refresh at the end of
  // the constructor supplies them, so it must come after all of them exist.
  size_ = new widgets::NumberField("Font size", 0, "mm", smallestSize, {});
  size_->setObjectName("fontSize");
  rows_->addRow(size_);

  guide_ = new widgets::Segmented({}, {}, {});
  guide_->setObjectName("guideChoice");
  rows_->addRow(panels::insetRow(guide_));

  straightNote_ = noteLabel("To run text along a drawing, select both and choose Put text on shape.", "straightNote");
  rows_->addRow(straightNote_);

  radius_ = new widgets::NumberField("Radius", 0, "mm", smallestRadius, {});
  radius_->setObjectName("arcRadius");
  rows_->addRow(radius_);

  side_ = new widgets::Segmented({{"top", "The top"}, {"bottom", "The bottom"}}, {}, {});
  side_->setObjectName("arcSide");
  // The whole row is kept so that refresh can hide it together with its inset, not just the
  // control inside.
  sideRow_ = panels::insetRow(side_);
  rows_->addRow(sideRow_);

  otherSide_ = new widgets::SwitchRow("Other side", false, [](bool) {});
  otherSide_->setObjectName("otherSide");
  rows_->addRow(otherSide_);

  positionLabel_ = new QLabel;
  positionLabel_->setObjectName("positionLabel");
  positionLabel_->setFont(widgets::kitFont(17));
  positionLabel_->setContentsMargins(16, 10, 16, 0);
  rows_->addRow(positionLabel_);

  slider_ = new QSlider(Qt::Horizontal);
  slider_->setObjectName("positionSlider");
  slider_->setRange(0, sliderSteps);
  widgets::passWheelOn(slider_);
  sliderRow_ = panels::insetRow(slider_, 0, 8);
  rows_->addRow(sliderRow_);
  // Every step of a drag is an edit, and an undo step, of its own.
  connect(slider_, &QSlider::valueChanged, this, [this](int step) {
    // Turns the whole step back into a fraction: step 250 sends 0.25, which refresh maps to step
    // 250 again.
    send([step](Json& settings) { settings["path"]["position"] = double(step) / sliderSteps; });
  });

  // A keystroke changes only whether there is anything to apply.
  connect(text_, &QPlainTextEdit::textChanged, this, [this] { refreshApply(); });
  refresh();
}

void TextSettings::set(Json shape) {
  shape_ = std::move(shape);
  // The field follows the design's text only when that text changed; what
  // the user typed otherwise stays, unapplied.
  const QString now = string();
  // Compared with the design's last text, not with the field. If the design says A, the user has
  // typed AB and only the size changes, both sides are still A and AB stays.
  if (now != shownString_) {
    shownString_ = now;
    text_->setPlainText(now);
  }
  refresh();
}

// Gives the shape's "text" object, or a shared empty one, so callers can look up members without
// checking the shape first. The reference points into the held shape and must not be used after
// set replaces it.
const Json& TextSettings::settings() const {
  static const Json none = Json::object();
  const auto found = shape_.is_object() ? shape_.find("text") : shape_.end();
  return shape_.is_object() && found != shape_.end() && found->is_object() ? *found : none;
}

QString TextSettings::string() const {
  const Json& settings = this->settings();
  const auto found = settings.find("string");
  return found != settings.end() && found->is_string() ? QString::fromStdString(found->get<std::string>()) : QString();
}

// No path, or a null one, means straight, and the kind "arc" means arc. Whatever else the path
// holds, including an unknown kind, counts as a shape, so the result is one of three words.
QString TextSettings::guideOf(const Json& settings) {
  const auto path = settings.is_object() ? settings.find("path") : settings.end();
  if (!settings.is_object() || path == settings.end() || path->is_null()) return "straight";
  const auto kind = path->is_object() ? path->find("kind") : path->end();
  if (path->is_object() && kind != path->end() && *kind == "arc") return "arc";
  return "shape";
}

// Needs at least one character between the braces: "{serial}" matches, "{}" and "{serial" do not.
// The expression is static so that it is built once.
bool TextSettings::holdsField(const QString& text) {
  static const QRegularExpression field(R"(\{[^}]+\})");
  return field.match(text).hasMatch();
}

void TextSettings::refresh() {
  const Json& settings = this->settings();
  const QString text = string();

  refreshApply();
  // Judged by the design's text, so the note does not react to typing until the text is applied.
  fieldsNote_->setVisible(holdsField(text));

  const QStringList families = installedFamilies(state_);
  // One branch is a temporary, so the result is a copy that the reference keeps alive to the end
  // of the function.
  const Json& fontName = settings.contains("fontName") ? settings["fontName"] : Json();
  family_ = familyOf(state_.engine(), fontName.is_string() ? fontName.get<std::string>() : std::string());
  panels::FontList::Entries entries;
  for (const QString& family : families) entries.emplace_back(family, family);
  // A family that is not among the installed ones selects nothing, though its name is still passed
  // along.
  font_->set(entries, families.contains(family_) ? std::optional<QString>(family_) : std::nullopt, family_,
             [this](const QString& family) { pickFamily(family); });
  font_->setMaximumListHeight(listHeight);

  size_->set("Font size", canvas::number(settings, "size"), "mm", smallestSize, [this](double size) {
    send([size](Json& edited) { edited["size"] = size; });
  });

  const QString guide = guideOf(settings);
  widgets::Segmented::Entries guides{{"straight", "Straight"}, {"arc", "Arc"}};
  // Offered only when the text already runs on a shape, since chooseGuide cannot create that
  // guide.
  if (guide == "shape") guides.emplace_back("shape", "On a shape");
  guide_->set(guides, guide, [this](const QString& chosen) { chooseGuide(chosen); });
  straightNote_->setVisible(guide == "straight");

  // Static so that both branches below are lasting objects and the path is a reference, not a
  // copy.
  static const Json noPath = Json::object();
  const Json& path = settings.contains("path") && settings["path"].is_object() ? settings["path"] : noPath;
  const bool arc = guide == "arc";
  radius_->setVisible(arc);
  sideRow_->setVisible(arc);
  otherSide_->setVisible(guide == "shape");
  positionLabel_->setVisible(guide != "straight");
  sliderRow_->setVisible(guide != "straight");
  // Controls for the other guides keep their old values and handlers while hidden; they are set
  // again before they matter, in the refresh that shows them.
  if (arc) {
    radius_->set("Radius", canvas::number(path, "radius"), "mm", smallestRadius, [this](double radius) {
      send([radius](Json& edited) { edited["path"]["radius"] = radius; });
    });
    const bool bottom = flag(path, "bottom");
    side_->set({{"top", "The top"}, {"bottom", "The bottom"}}, bottom ? "bottom" : "top",
               [this, bottom](const QString& side) {
                 // Picking the side already in force sends nothing, so it makes no edit. The
                 // comparison uses the side as of this refresh.
                 if ((side == "bottom") == bottom) return;
                 send([side](Json& edited) { edited["path"]["bottom"] = side == "bottom"; });
               });
  }
  if (guide == "shape") {
    otherSide_->set("Other side", flag(path, "reversed"), [this](bool reversed) {
      send([reversed](Json& edited) { edited["path"]["reversed"] = reversed; });
    });
  }
  if (guide != "straight") {
    positionLabel_->setText(QString("Position along the ") + (arc ? "arc" : "shape"));
    // A drag in progress is the user's; the view catches up when it ends.
    const int step = int(std::lround(std::clamp(canvas::number(path, "position"), 0.0, 1.0) * sliderSteps));
    if (!slider_->isSliderDown() && slider_->value() != step) {
      // Without the blocker setValue would emit valueChanged and send the position back as a new
      // edit. That could even alter the design: 0.1234 becomes step 123 and would return as 0.123.
      QSignalBlocker quiet(slider_);
      slider_->setValue(step);
    }
  }
  rows_->update();
}

// Runs on each keystroke and each refresh. When the field equals the design's text the function
// stays empty, which leaves the button without an action.
void TextSettings::refreshApply() {
  const bool changed = text_->toPlainText() != string();
  std::function<void()> apply;
  if (changed) apply = [this] { commitText(); };
  apply_->set("Apply text", widgets::accent, std::move(apply));
}

// The path all edits take. The complete settings are sent, so an edit function changes only its
// own members and the others go along unchanged. An empty answer means success, and the new values
// then arrive through set.
void TextSettings::send(const std::function<void(Json& settings)>& edit) {
  // A copy through the text form, so nothing of the view changes.
  Json copy = Json::parse(settings().dump());
  edit(copy);
  std::string sentence;
  try {
    sentence = state_.run("setText", Json{{textSettingsMember, std::move(copy)}});
  } catch (const std::exception&) {
    // An answer that is no view changes nothing either.
    return;
  }
  if (sentence.empty()) return;
  // A refusal (too long, too small, too large) changes nothing and notifies
  // nobody: the controls go back to the design's settings, a typed text
  // stays in its field, and the engine says why.
  refresh();
  // A committed number field shows what was typed until the value changes.
  size_->field()->setText(theme::fmt(canvas::number(settings(), "size")));
  // Looked up afresh, and only a text with a path has a radius to put back; for a straight text
  // the field is hidden.
  const auto path = settings().find("path");
  if (path != settings().end() && path->is_object())
    radius_->field()->setText(theme::fmt(canvas::number(*path, "radius")));
  widgets::showProblem(this, QString::fromStdString(sentence));
}

void TextSettings::commitText() {
  const QString typed = panels::withoutOuterLineFeeds(text_->toPlainText());
  // Compared in the form that would be sent, so a text that differs from the design's only in what
  // was stripped causes no edit.
  if (typed == string()) return;
  send([typed](Json& edited) { edited["string"] = typed.toStdString(); });
}

void TextSettings::chooseGuide(const QString& guide) {
  const QString current = guideOf(settings());
  // Choosing the selected segment changes nothing; "On a shape" is only
  // ever the guide the text already has.
  if (guide == current || guide == "shape") return;
  if (guide == "straight") {
    // Radius, side and position go with the path, so a later return to the arc starts from the
    // defaults below.
    send([](Json& edited) { edited.erase("path"); });
    return;
  }
  const double size = canvas::number(settings(), "size");
  // Four times the font size but at least 20 mm: size 3 gives 12 and so 20, size 10 gives 40.
  const double radius = 4 * size > 20 ? 4 * size : 20.0;
  send([radius](Json& edited) {
    // Replaces the whole path, so points and flags of a shape the text ran on do not carry over.
    // Position 0.5 is the middle of the slider, step 500.
    edited["path"] = Json{{"kind", "arc"},     {"radius", radius},   {"bottom", false}, {"points", Json::array()},
                          {"closed", false},   {"reversed", false},  {"position", 0.5}};
  });
}

void TextSettings::pickFamily(const QString& family) {
  std::string face;
  try {
    // The list offers families while the settings store a font name, so the engine is asked for
    // the family's font first. If that fails nothing is sent, and the design keeps its font.
    const Json answer = state_.engine().call("fontName", Json{{"family", family.toStdString()}});
    if (!answer.is_string()) return;  // no regular face: nothing changes
    face = answer.get<std::string>();
  } catch (const std::exception&) {
    return;
  }
  send([face](Json& edited) { edited["fontName"] = face; });
}
