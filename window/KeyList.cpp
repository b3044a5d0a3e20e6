#include "window/KeyList.h"

namespace vtdig {

// The words avoid what a manual page would read as markup: no line starts
// with a full stop or a quote, no backslash, no hyphen.
const std::array<KeyListEntry, 33> kKeyList = {{
    {"Window and entry panel", "Tab / Shift+Tab",
     "The next / previous control: grid, Add, Exit, month, year, page, title; in the grid, the next / previous cell"},
    {"Window and entry panel", "F6 / Shift+F6", "Between the grid and the entry panel"},
    {"Window and entry panel", "Alt+A", "Add the article typed into the panel, from anywhere in the window"},
    {"Window and entry panel", "Alt+X", "Exit: close the catalogue and the window"},
    {"Window and entry panel", "Enter, Space", "Press the button that has the focus"},
    {"Window and entry panel", "Esc", "In the month, year or page: take back what was typed since entering it"},
    {"Grid", "Up / Down", "The row above / below; Down on the last row begins a new row"},
    {"Grid", "PgUp / PgDn", "A page of rows back / on"},
    {"Grid", "Ctrl+Up, Ctrl+PgUp / Ctrl+Down, Ctrl+PgDn", "The top / bottom row shown"},
    {"Grid", "Ctrl+Home / Ctrl+End", "The first / last row of the catalogue"},
    {"Grid", "Left / Right", "The cell before / after"},
    {"Grid", "Home / End, Ctrl+Left / Ctrl+Right", "The first / last column"},
    {"Grid", "F2, Enter", "Open the cell for editing, its text selected"},
    {"Grid", "A character, Backspace", "Open the cell for editing, the key typed over its text"},
    {"Grid", "Insert", "A new row before the current one"},
    {"Grid", "Ctrl+Delete", "Delete the current row, after asking"},
    {"Grid", "Esc", "Drop the unsaved changes of the current row"},
    {"Cell being edited", "Enter", "The text into the row; the row is saved when you leave it"},
    {"Cell being edited", "Esc", "Take back the typing; pressed again, drop the row's changes"},
    {"Cell being edited", "F2", "The caret to the end of the text"},
    {"Cell being edited", "Left, Right, Home, End, Delete", "Within the text"},
    {"Cell being edited", "Up, Down, PgUp, PgDn, Tab, Insert", "As in the grid, the text into the row first"},
    {"Commands", "Ctrl+F", "Find an article by a text in its title"},
    {"Commands", "F3 / Shift+F3", "Find the next / previous article with the last text"},
    {"Commands", "Ctrl+G", "Go to a year, or a year and month"},
    {"Commands", "Ctrl+Shift+Z", "Undo the last delete (in a text being typed it is Redo)"},
    {"Commands", "F1", "This list of keys"},
    {"Commands", "Menu, Shift+F10, the right button",
     "The grid's menu: Find, Go to, Export as CSV, Import from CSV, Undo delete, Keys"},
    {"Find box", "Enter", "Find the next article whose title holds the text"},
    {"Find box", "F3 / Shift+F3", "Find the next / previous one"},
    {"Find box", "Esc", "Stop a search; with none running, close the box"},
    {"Go to box", "Enter", "Go to the year typed, or the year and month (OK)"},
    {"Go to box", "Esc", "Take back what was typed; with nothing to take back, close the box (Cancel)"},
}};

}  // namespace vtdig
