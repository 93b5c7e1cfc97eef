#pragma once

// Making a photo engrave-ready: a sheet that previews the engine's prepared
// picture in one of three styles and, on "Use this", has the engine replace
// the picture shape's picture with the prepared one at full size.
#include <QFuture>
#include <QImage>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/base/json.hpp"
#include "app/base/refresh.hpp"

class Prefs;
class QLabel;

namespace widgets {
class Segmented;
class SwitchRow;
}  // namespace widgets

namespace pictures {

class PictureView;
class SliderRow;

struct PhotoPrepChoice {
  QString style = "photo";  // "photo", "sketch" or "lineArt"
  double detail = 0.5;      // 0 to 1
  bool operator==(const PhotoPrepChoice&) const = default;
};

// The last choice used ("photoPrep.style", "photoPrep.detail"), else the defaults.
PhotoPrepChoice storedPhotoPrep(const Prefs& prefs);

// The footnote under the choices for a style.
QString photoPrepNote(const QString& style);

// Opens the sheet over `context`'s window for `shape`, the picture's entry
// of the view. "Use this" stores the choice and sends "photoPrep"; its
// refusal goes to the debug output only.
QFuture<void> showPhotoPrep(QWidget* context, const Json& shape);

class PhotoPrepBody : public QWidget {
  Q_OBJECT

 public:
  // `report` gets every new choice at once, before its preview is made.
  PhotoPrepBody(Json shape, PhotoPrepChoice choice, std::function<void(const PhotoPrepChoice&)> report,
                QWidget* parent = nullptr);
  ~PhotoPrepBody() override;

  const PhotoPrepChoice& choice() const { return choice_; }
  bool showsOriginal() const { return showOriginal_; }
  const std::optional<QString>& problem() const { return problem_; }
  PictureView* picture() const { return picture_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void render();
  // What a preview brought: the picture's own file when it was fetched, the
  // prepared picture, or the sentence of its failure.
  struct Preview {
    std::optional<QImage> stored;
    QImage prepared;
    std::optional<QString> problem;
  };
  void makePreview(int generation);
  void takePreview(int generation, Preview made);
  void rebuild();

  Json shape_;
  PhotoPrepChoice choice_;
  std::function<void(const PhotoPrepChoice&)> report_;
  bool showOriginal_ = false;
  std::optional<QImage> stored_;  // the picture's own file, fetched once
  QImage prepared_;
  std::optional<QString> problem_;
  Generation generation_;
  bool shown_ = false;

  PictureView* picture_;
  widgets::SwitchRow* original_;
  QLabel* problemText_;
  widgets::Segmented* styles_;
  SliderRow* detail_;
  QLabel* note_;
};

}  // namespace pictures
