// The catalogue grid DBGrid1: the table's rows in KEY order under a maroon
// title row, with an 11-pixel maroon indicator column on the left.
//
// Column widths follow the peer grid's rule: the field's width in characters
// times the width of "0" in the cell font, plus 4; wider where the title in
// the title font, plus 4, needs more. Row heights are fixed (never sized to
// the contents, which would read every row).
//
// Tab and Shift+Tab move between cells and never leave the grid.
// Thread: the user-interface thread only.
#pragma once

#include <QFont>
#include <QTableView>

namespace vtdig {

class DigestGridModel;
class DigestSource;

class DigestGrid : public QTableView {
  Q_OBJECT

 public:
  explicit DigestGrid(QWidget* parent);

  // REQUIRES: source outlives the grid, or setSource(nullptr) is called first.
  void setSource(DigestSource* source);
  DigestGridModel* gridModel() const noexcept { return model_; }

  // Arial (or its metric twin) bold, 11 pixels: the title row's font.
  QFont titleFont() const { return titleFont_; }
  // The width in pixels that column `column` starts with.
  int designWidth(int column) const;

 protected:
  void changeEvent(QEvent* event) override;
  // Tab and Shift+Tab stay in the grid even where Qt finds no next cell (a
  // grid without rows); a click on another control takes the focus out.
  bool focusNextPrevChild(bool next) override;

 private:
  void applyMetrics();

  DigestGridModel* model_;
  QFont titleFont_;
};

}  // namespace vtdig
