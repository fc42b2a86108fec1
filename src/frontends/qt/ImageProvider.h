#pragma once
// Pictures for Image controls, looked up by the control's image name. The
// program draws its own pictures; nothing is loaded from files.

#include <QPixmap>
#include <QSize>
#include <functional>
#include <map>
#include <string>

namespace qtfront {

class ImageProvider {
 public:
  using Painter = std::function<QPixmap(QSize size)>;

  // Knows the main window's picture (app::kMainImageName).
  ImageProvider();

  void Register(const std::string& name, Painter painter);
  bool Has(const std::string& name) const { return painters_.count(name) != 0; }
  // The picture of that name at that size; an unknown name gives a plain
  // framed placeholder, an empty name a null pixmap.
  QPixmap Get(const std::string& name, QSize size) const;

 private:
  std::map<std::string, Painter> painters_;
};

// The main window's picture: a stylised optical disc in front of a library
// cabinet with its slots, drawn with QPainter. Default size 279 x 193.
QPixmap DrawMainImage(QSize size);

}  // namespace qtfront
