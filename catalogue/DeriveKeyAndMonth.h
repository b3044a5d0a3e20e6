// The rule that fills a pending row's KEY and MONTH from YEAR, MO and PAGE.
#pragma once

namespace vtdig {

class DigestTable;

// Reads YEAR, then MO, then PAGE from the table's current row; writes KEY as
// the three texts joined with nothing trimmed (blank iff any of them reads as
// null); then for each of MonthNames "01".."12" reads MO again and, when it is
// exactly equal to the key (same length, same bytes), writes that month's name
// into MONTH. A MO that matches no key leaves MONTH as the row had it.
// Every read and write is the table's own field access, so each write sets the
// modified mark and runs the field's change handler. It neither posts, cancels
// nor moves. Raises nothing itself; the table's failures pass through, and the
// writes made before one stay in the pending row.
// REQUIRES: table.state() is Insert or Edit (else the first write fails with
// "DigestTable: Dataset not in edit or insert mode").
// Thread: the table's thread.
void DeriveKeyAndMonth(DigestTable& table);

}  // namespace vtdig
