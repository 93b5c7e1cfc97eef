#pragma once

// The side panel's section for one selected picture: how it will burn (the
// engine's engraving preview on light wood), its tone edited live, and the
// way to the photo preparation and trace sheets.
#include <QImage>
#include <QString>
#include <QWidget>

#include "app/base/json.hpp"

class QLabel;

namespace widgets {
class ActionRow;
class PillButton;
}  // namespace widgets

namespace pictures {
class PictureView;
class SliderRow;
}  // namespace pictures

class PhotoSection : public QWidget {
  Q_OBJECT

 public:
  // `shape` is the picture's entry of the view; an AppScope must be above
  // `parent`. The section follows that shape (by id) through later views.
  PhotoSection(Json shape, QWidget* parent);

  // The layer the preview engraves with: the shape's own layer when it is an
  // image layer, else the design's first image layer, else a stand-in.
  static Json previewLayer(const Json& view, const Json& shape);
  // The footnote naming that layer's dithering and resolution.
  static QString footnoteFor(const Json& layer);

  pictures::PictureView* preview() const { return preview_; }
  pictures::SliderRow* brightness() const { return brightness_; }
  pictures::SliderRow* contrast() const { return contrast_; }
  pictures::SliderRow* gamma() const { return gamma_; }
  widgets::PillButton* resetButton() const { return reset_; }
  QLabel* footnote() const { return footnote_; }

 public slots:
  void refresh();

 private:
  struct Tone {
    double brightness = 0;
    double contrast = 0;
    double gamma = 1;
  };
  Tone tone() const;
  void sendTone(const char* entry, double value);
  void refreshPreview(const Json& layer);
  void takePreview(const QString& key);

  Json shape_;
  QString lastKey_;
  pictures::PictureView* preview_;
  pictures::SliderRow* brightness_;
  pictures::SliderRow* contrast_;
  pictures::SliderRow* gamma_;
  widgets::PillButton* reset_;
  widgets::ActionRow* prepare_;
  widgets::PillButton* trace_;
  QLabel* footnote_;
};
