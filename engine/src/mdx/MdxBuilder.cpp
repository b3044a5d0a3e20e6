#include "mdx/MdxBuilder.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "dbf/Collation.h"
#include "dbf/DbaseDate.h"
#include "engine/EngineError.h"
#include "mdx/KeyCodec.h"
#include "mdx/MdxLayout.h"
#include "mdx/TagKey.h"
#include "os/File.h"
#include "os/LittleEndian.h"

namespace dbf::detail {

namespace {

constexpr std::size_t kBlockBytes = MdxBuilder::kBlockPages * mdx::kPageBytes;
// Longest character key written; peers differ beyond it (100 or 102).
constexpr std::size_t kMaxCharacterKey = 100;
// An expression and its NUL in the tag header's 220 bytes (both have as many).
constexpr std::size_t kMaxExpressionText = mdx::tagHeader::keyExpression.size - 1;
static_assert(mdx::tagHeader::forExpression.size == mdx::tagHeader::keyExpression.size);


[[noreturn]] void invalid(const std::string& text, const std::string& detail) {
  throw EngineError(ErrorCode::InvalidArgument, text, {detail});
}

std::string tagName(const TagDefinition& definition) {
  std::string name = definition.name;
  if (!MdxBuilder::isTagName(name)) invalid("A tag name must be 1 to 10 letters, digits or underscores.", "Tag: " + definition.name);
  // dBASE keeps tag names in capitals and finds them without regard to case.
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

// One key in the sort: its first eight sortable bytes as a number, so most
// comparisons never touch the key bytes, in two halves so that an entry
// takes 12 bytes (at ten million rows the sort is most of a build's
// memory); and its slot. Slots follow the records' order, so equal keys
// sort by record as they sort by slot.
struct SortEntry {
  std::uint32_t high;
  std::uint32_t low;
  std::uint32_t slot;
};

// One tag's entries, in the order its leaves hold them.
struct SortedKeys {
  std::vector<std::uint8_t> keys;     // the key of slot s at s × keyLength
  bool everyRecord = true;            // slot s holds record s + 1 (the FOR clause left none out)
  std::vector<std::uint32_t> recnos;  // otherwise the record of slot s
  std::vector<SortEntry> order;       // the entries in key order, equal keys by record
  std::uint32_t recnoOf(std::uint32_t slot) const { return everyRecord ? slot + 1 : recnos[slot]; }
};

struct Tree {
  std::uint32_t rootPage = 0;
  std::size_t pages = 0;
  std::vector<std::uint8_t> header;  // the tag header block, for the caller to fill and write
};

// Lays the sorted keys out as leaves, then interior levels, from firstPage on
// (the tag header block takes firstPage itself), writing the nodes to out as
// they are made, a chunk at a time: a tree held whole would take as much
// memory as the sort again.
Tree layTree(File& out, std::uint32_t firstPage, const SortedKeys& sorted, std::size_t keyLength,
             std::size_t itemLength, std::size_t maxKeys) {
  const std::vector<SortEntry>& order = sorted.order;
  const std::size_t count = order.size();
  std::vector<std::size_t> levelSizes{std::max<std::size_t>(1, (count + maxKeys - 1) / maxKeys)};
  // Interior nodes take at most maxKeys children, so at most maxKeys - 1 keys.
  while (levelSizes.back() > 1) levelSizes.push_back((levelSizes.back() + maxKeys - 1) / maxKeys);
  std::size_t nodes = 0;
  for (const std::size_t n : levelSizes) nodes += n;

  Tree tree;
  tree.pages = (1 + nodes) * MdxBuilder::kBlockPages;
  tree.header.assign(kBlockBytes, 0);
  std::uint32_t page = firstPage + MdxBuilder::kBlockPages;

  // The nodes go out in page order, kChunkBytes at a time.
  constexpr std::size_t kChunkBytes = 1 << 20;
  std::vector<std::uint8_t> chunk;
  chunk.reserve(kChunkBytes);
  std::uint32_t chunkPage = page;
  const auto flush = [&] {
    if (chunk.empty()) return;
    out.writeAt(std::uint64_t{chunkPage} * mdx::kPageBytes, chunk.data(), chunk.size());
    chunkPage += static_cast<std::uint32_t>(chunk.size() / kBlockBytes * MdxBuilder::kBlockPages);
    chunk.clear();
  };
  // A zeroed block for the node at page; valid until the next call.
  const auto newBlock = [&] {
    if (chunk.size() + kBlockBytes > kChunkBytes) flush();
    chunk.resize(chunk.size() + kBlockBytes, 0);
    return chunk.data() + chunk.size() - kBlockBytes;
  };

  const auto keyOf = [&](std::size_t entry) { return sorted.keys.data() + std::size_t{order[entry].slot} * keyLength; };
  // Per node of the level below: its page and the entry holding its largest key.
  std::vector<std::pair<std::uint32_t, std::size_t>> below;
  below.reserve(levelSizes[0]);
  {
    const std::size_t leaves = levelSizes[0];
    std::size_t entry = 0;
    for (std::size_t j = 0; j < leaves; ++j) {
      std::uint8_t* block = newBlock();
      const std::size_t n = count / leaves + (j < count % leaves ? 1 : 0);
      le::store32(block + mdx::node::keyCount.at, static_cast<std::uint32_t>(n));
      for (std::size_t i = 0; i < n; ++i, ++entry) {
        std::uint8_t* item = block + mdx::node::kItemsAt + i * itemLength;
        le::store32(item + mdx::node::pointer.at, sorted.recnoOf(order[entry].slot));
        std::memcpy(item + mdx::node::kKeyAt, keyOf(entry), keyLength);
      }
      below.emplace_back(page, entry == 0 ? 0 : entry - 1);
      page += MdxBuilder::kBlockPages;
    }
  }
  for (std::size_t level = 1; level < levelSizes.size(); ++level) {
    const std::size_t nodesHere = levelSizes[level];
    std::vector<std::pair<std::uint32_t, std::size_t>> here;
    here.reserve(nodesHere);
    std::size_t child = 0;
    for (std::size_t j = 0; j < nodesHere; ++j) {
      std::uint8_t* block = newBlock();
      const std::size_t children = below.size() / nodesHere + (j < below.size() % nodesHere ? 1 : 0);
      le::store32(block + mdx::node::keyCount.at, static_cast<std::uint32_t>(children - 1));
      for (std::size_t i = 0; i < children; ++i, ++child) {
        std::uint8_t* item = block + mdx::node::kItemsAt + i * itemLength;
        le::store32(item + mdx::node::pointer.at, below[child].first);
        // The last pointer has no key: everything above the node's last key.
        if (i + 1 < children) std::memcpy(item + mdx::node::kKeyAt, keyOf(below[child].second), keyLength);
      }
      here.emplace_back(page, below[child - 1].second);
      page += MdxBuilder::kBlockPages;
    }
    below = std::move(here);
  }
  flush();
  tree.rootPage = below.front().first;
  return tree;
}

// The names write() gives the tags, in capitals. Throws InvalidArgument
// for too many tags, a name that is no tag name or given twice, an
// expression too long for its tag header field.
std::vector<std::string> checkedNames(const std::vector<TagDefinition>& definitions) {
  if (definitions.size() > mdx::kMaxTags)
    invalid("An index holds at most 47 tags.", "Tags: " + std::to_string(definitions.size()));
  std::vector<std::string> names;
  for (const TagDefinition& definition : definitions) {
    names.push_back(tagName(definition));
    if (std::count(names.begin(), names.end(), names.back()) > 1)
      invalid("Two tags have the same name.", "Tag: " + names.back());
    for (const std::string* text : {&definition.keyExpression, &definition.forExpression})
      if (text->size() > kMaxExpressionText)
        invalid("An index expression is longer than 219 characters.", "Expression: " + *text);
  }
  return names;
}

// Each tag's key, parsed against the table. Throws ExpressionError, and
// InvalidArgument for a character key of no byte or more than 100.
std::vector<std::shared_ptr<const TagKey>> parsedKeys(const std::vector<TagDefinition>& definitions,
                                                      const Layout& layout) {
  std::vector<std::shared_ptr<const TagKey>> tagKeys;
  for (const TagDefinition& definition : definitions) {
    tagKeys.push_back(TagKey::make(definition.keyExpression, definition.forExpression, layout));
    const TagKey& key = *tagKeys.back();
    if (key.type() == 'C' && (key.naturalLength() == 0 || key.naturalLength() > kMaxCharacterKey))
      invalid("A character key must be 1 to 100 bytes long.", "Expression: " + definition.keyExpression);
  }
  return tagKeys;
}

// The keys of every record the tag's FOR clause admits, sorted (a unique
// tag keeps the first record of each key, as dBASE does).
SortedKeys sortKeys(RecordSource& records, const TagDefinition& definition, const TagKey& tagKey,
                    const Collation& collation) {
  const char type = tagKey.type();
  const std::size_t keyLength = tagKey.naturalLength();
  const std::size_t sortLength = KeyCodec::sortableLength(type, keyLength);
  const std::uint32_t recordCount = records.recordCount();
  // Ascending character keys of a binary driver sort as they are stored;
  // a collating driver's by their ranks.
  const bool keysSortAsStored = type == 'C' && !definition.descending && collation.isBinary();

  // The sortable form of every key is kept only where the eight bytes of
  // the entries' numbers do not hold all of it.
  const bool keepSortable = !keysSortAsStored && sortLength > 8;

  SortedKeys sorted;
  std::vector<std::uint8_t> sortKeys;
  std::vector<std::uint8_t> sortableOne(keysSortAsStored ? 0 : sortLength);
  std::vector<SortEntry> entries;
  sorted.keys.reserve(std::size_t{recordCount} * keyLength);
  if (keepSortable) sortKeys.reserve(std::size_t{recordCount} * sortLength);
  entries.reserve(recordCount);
  std::uint32_t slots = 0;
  for (std::uint32_t recno = 1; recno <= recordCount; ++recno) {
    const std::uint8_t* record = records.recordBytes(recno);
    if (!tagKey.admits(record)) {
      // From the first record left out, the slots' records are listed.
      if (sorted.everyRecord) {
        sorted.everyRecord = false;
        sorted.recnos.reserve(recordCount);
        for (std::uint32_t s = 0; s < slots; ++s) sorted.recnos.push_back(s + 1);
      }
      continue;
    }
    const std::string key = tagKey.of(record, keyLength);
    const std::uint32_t slot = slots++;
    sorted.keys.insert(sorted.keys.end(), key.begin(), key.end());
    const std::uint8_t* sortable = sorted.keys.data() + std::size_t{slot} * keyLength;
    if (!keysSortAsStored) {
      std::uint8_t* into = sortableOne.data();
      if (keepSortable) {
        sortKeys.resize(sortKeys.size() + sortLength);
        into = sortKeys.data() + std::size_t{slot} * sortLength;
      }
      KeyCodec::sortableInto(type, key, definition.descending, into, &collation);
      sortable = into;
    }
    std::uint64_t prefix = 0;
    for (std::size_t i = 0; i < 8; ++i) prefix = (prefix << 8) | (i < sortLength ? sortable[i] : 0);
    if (!sorted.everyRecord) sorted.recnos.push_back(recno);
    entries.push_back({static_cast<std::uint32_t>(prefix >> 32), static_cast<std::uint32_t>(prefix), slot});
  }
  const std::uint8_t* sortBase = keysSortAsStored ? sorted.keys.data() : sortKeys.data();
  const auto compareRest = [&](const SortEntry& a, const SortEntry& b) {
    if (sortLength <= 8) return 0;
    return std::memcmp(sortBase + std::size_t{a.slot} * sortLength + 8, sortBase + std::size_t{b.slot} * sortLength + 8,
                       sortLength - 8);
  };
  const auto samePrefix = [](const SortEntry& a, const SortEntry& b) { return a.high == b.high && a.low == b.low; };
  std::sort(entries.begin(), entries.end(), [&](const SortEntry& a, const SortEntry& b) {
    if (a.high != b.high) return a.high < b.high;
    if (a.low != b.low) return a.low < b.low;
    const int c = compareRest(a, b);
    if (c != 0) return c < 0;
    return a.slot < b.slot;
  });
  // dBASE keeps only the first record of each key in a unique tag. In
  // place: the entries are the order, no copy of them made.
  if (definition.unique) {
    const auto same = [&](const SortEntry& a, const SortEntry& b) { return samePrefix(a, b) && compareRest(a, b) == 0; };
    entries.erase(std::unique(entries.begin(), entries.end(), same), entries.end());
  }
  sorted.order = std::move(entries);
  return sorted;
}

// The tag table entry of slot (FORMAT.md §2.3):
// the level-IV layout, whatever the table's level.
void writeTagEntry(std::uint8_t* header, std::size_t slot, std::uint32_t tagPage, const std::string& name, char type) {
  namespace entry = mdx::entry;
  std::uint8_t* e = header + entry::offset(slot);
  le::store32(e + entry::headerPage.at, tagPage);
  std::memcpy(e + entry::name.at, name.data(), name.size());
  e[entry::keyFormat.at] = entry::kKeyFormat;
  e[entry::fixed19.at] = entry::kFixed19;
  e[entry::keyType.at] = static_cast<std::uint8_t>(type);
}

// Bytes 16-18 of the tag entries: a binary search tree of the tags by name
// (1-based slots, slot 1 the root, each inserted in slot order), which
// peers rebuild and dBASE may follow to find a tag.
void linkNameTree(std::uint8_t* header, const std::vector<std::string>& names) {
  namespace entry = mdx::entry;
  for (std::size_t t = 1; t < names.size(); ++t) {
    std::size_t at = 0;
    for (;;) {
      std::uint8_t* node = header + entry::offset(at);
      const std::size_t side = names[t] < names[at] ? entry::left.at : entry::right.at;
      if (node[side] == 0) {
        node[side] = static_cast<std::uint8_t>(t + 1);
        header[entry::offset(t) + entry::parent.at] = static_cast<std::uint8_t>(at + 1);
        break;
      }
      at = node[side] - 1u;
    }
  }
}

}  // namespace

bool MdxBuilder::isTagName(std::string_view name) {
  return !name.empty() && name.size() <= mdx::entry::kLongestName && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
}

MdxBuilder::MdxBuilder(std::string tableBaseName, std::uint8_t languageDriver, RecordSource& records, int level)
    : tableBaseName_(std::move(tableBaseName)), languageDriver_(languageDriver), records_(records), level_(level) {}

void MdxBuilder::write(const std::string& path, const std::vector<TagDefinition>& definitions) {
  const std::vector<std::string> names = checkedNames(definitions);
  const std::vector<std::shared_ptr<const TagKey>> tagKeys = parsedKeys(definitions, records_.layout());

  File out(path, File::Mode::Create);
  std::vector<std::uint8_t> header(mdx::kHeaderBytes, 0);
  std::uint32_t nextPage = mdx::kFirstBlockPage;
  for (std::size_t t = 0; t < definitions.size(); ++t) {
    const std::uint32_t tagPage = nextPage;
    nextPage += writeTag(out, tagPage, definitions[t], *tagKeys[t]);
    writeTagEntry(header.data(), t, tagPage, names[t], tagKeys[t]->type());
  }
  linkNameTree(header.data(), names);
  writeFileHeader(header.data(), definitions.size(), nextPage);
  out.writeAt(0, header.data(), header.size());
  out.sync();
}

std::uint32_t MdxBuilder::writeTag(File& out, std::uint32_t tagPage, const TagDefinition& definition,
                                   const TagKey& tagKey) {
  namespace th = mdx::tagHeader;
  const char type = tagKey.type();
  const std::size_t keyLength = tagKey.naturalLength();
  const std::size_t itemLength = mdx::itemLength(keyLength);
  const std::size_t maxKeys = mdx::maxKeys(kBlockBytes, itemLength);
  const Collation* collation = records_.layout().collation();
  if (type == 'C' && collation == nullptr)
    throw EngineError(ErrorCode::Unsupported,
                      "The table's language driver " + records_.layout().driver() +
                          " is one this program does not know, so it cannot put the keys of a character tag in "
                          "its order.",
                      {"Tag: " + definition.name, "Expression: " + definition.keyExpression});
  const SortedKeys sorted =
      sortKeys(records_, definition, tagKey, collation != nullptr ? *collation : Collation::binary());
  Tree tree = layTree(out, tagPage, sorted, keyLength, itemLength, maxKeys);

  // FORMAT.md §2.4.
  std::uint8_t* h = tree.header.data();
  le::store32(h + th::root.at, tree.rootPage);
  h[th::flags.at] = static_cast<std::uint8_t>(th::kAlways | (definition.descending ? th::kDescending : 0) |
                                              (definition.unique ? th::kUnique : 0));
  h[th::keyType.at] = static_cast<std::uint8_t>(type);
  h[th::languageDriver.at] = languageDriver_;
  le::store16(h + th::keyLength.at, keyLength);
  le::store16(h + th::maxKeys.at, maxKeys);
  le::store16(h + th::dateKey.at, type == 'D' ? 1 : 0);
  le::store16(h + th::itemLength.at, itemLength);
  h[th::uniqueFlag.at] = definition.unique ? th::kUnique : 0;
  std::memcpy(h + th::keyExpression.at, definition.keyExpression.data(), definition.keyExpression.size());
  h[th::hasFor.at] = definition.forExpression.empty() ? 0 : 1;
  h[th::hasKeys.at] = sorted.order.empty() ? 0 : 1;
  std::memcpy(h + th::forExpression.at, definition.forExpression.data(), definition.forExpression.size());
  out.writeAt(std::uint64_t{tagPage} * mdx::kPageBytes, tree.header.data(), tree.header.size());
  return static_cast<std::uint32_t>(tree.pages);
}

void MdxBuilder::writeFileHeader(std::uint8_t* h, std::size_t tagCount, std::uint32_t pageCount) const {
  namespace fh = mdx::header;
  // A level-7 table's index says 3 here; everything else is laid out as at
  // level IV (FORMAT.md §2.8).
  h[fh::version.at] = level_ == 7 ? 3 : 2;
  storeToday(h + fh::date.at);
  std::memcpy(h + fh::tableName.at, tableBaseName_.data(), std::min(tableBaseName_.size(), fh::tableName.size));
  le::store16(h + fh::blockPages.at, kBlockPages);
  le::store16(h + fh::blockBytes.at, kBlockBytes);
  h[fh::production.at] = 1;
  h[fh::tagSlots.at] = fh::kTagSlots;
  h[fh::entryLength.at] = static_cast<std::uint8_t>(mdx::entry::kBytes);
  le::store16(h + fh::tagsInUse.at, static_cast<std::uint32_t>(tagCount));
  h[fh::languageDriver.at] = languageDriver_;
  le::store32(h + fh::pageCount.at, pageCount);
  storeToday(h + fh::dateAgain.at);
  h[fh::fixed529.at] = fh::kFixed529;  // written by every peer; meaning unknown
}

}  // namespace dbf::detail
