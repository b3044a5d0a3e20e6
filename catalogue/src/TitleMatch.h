// Whether a title contains a text, ignoring case: the test behind Find.
//
// Case is folded code point by code point to the small letter, for the
// letters the catalogue's code pages can hold (the 8-bit Windows and DOS
// pages of Western and Central Europe, Greek and Cyrillic): A-Z, the Latin-1
// capitals, Latin Extended-A (Ł, Ő, Š, Ž, Œ, Ÿ, ...), Greek and Cyrillic
// capitals. Other characters match only themselves; no letter is folded to
// two ("ß" is not "ss"), and no accent is ignored ("é" is not "e").
//
// Thread: a value; any thread.
#pragma once

#include <string>
#include <string_view>

namespace vtdig::detail {

class TitleMatch {
 public:
  // text: UTF-8 (malformed bytes match only themselves).
  explicit TitleMatch(std::string_view text);

  // True iff title, folded, contains the text, folded. An empty text is in
  // every title.
  bool isIn(std::string_view title) const;

  // The text folded (for a test's model).
  static std::string folded(std::string_view text);

 private:
  std::string needle_;
  mutable std::string scratch_;  // the title folded, reused between calls
};

}  // namespace vtdig::detail
