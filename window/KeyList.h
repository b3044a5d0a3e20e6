// Every key of the window and what it does, in the user's words: the one
// list that the Keys box (F1) shows, and that the README ("Keys") and the
// manual page vtdig(1) (KEYS) print, entry for entry (a test holds them to
// it).
//
// Thread: constants.
#pragma once

#include <array>
#include <string_view>

namespace vtdig {

struct KeyListEntry {
  std::string_view group;  // where the keys work: "Window and entry panel", "Grid", ...
  std::string_view keys;   // "Ctrl+F", "Up / Down", ...
  std::string_view what;   // what they do, one sentence without its full stop
};

extern const std::array<KeyListEntry, 33> kKeyList;

}  // namespace vtdig
