// The rule that fills a pending row's KEY and MONTH from YEAR, MO and PAGE.
#pragma once

#include <optional>
#include <string>
#include <string_view>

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

// The rule's two parts, for rows that never pass through the table's
// pending row (an import builds its records itself). Each takes the values
// as the table gives them back, null for a blank field, and is exactly what
// DeriveKeyAndMonth computes from them.
// KEY: year, mo and page joined, nothing trimmed; null iff any is null.
std::optional<std::string> DigestKeyOf(const std::optional<std::string>& year, const std::optional<std::string>& mo,
                                       const std::optional<std::string>& page);
// MONTH: the name MonthNames gives mo when it equals a key exactly; null
// when it equals none (MONTH is then left as it was).
std::optional<std::string_view> MonthNameOf(const std::optional<std::string>& mo);

}  // namespace vtdig
