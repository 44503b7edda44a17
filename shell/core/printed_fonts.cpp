/*
 * Rewrites a finished PDF so that its text sits in small embedded fonts whose codes map back to
 * usable characters. tidyPrintedPdf opens the file with qpdf and runs two passes over that one
 * in-memory document: subsetWholeFonts cuts down TrueType programs, then embedPathFonts turns Type
 * 3 fonts into composite fonts over a cut copy of the real face. Both passes take cut programs and
 * glyph facts from SourceFont, a wrapper round a HarfBuzz face, and both mend ToUnicode maps
 * through restoreReadings. They share a changed flag, which decides whether a scratch file is
 * written and renamed over the original. installedFonts supplies a lookup by PostScript name that
 * the second pass can use to find a face.
 */
#include "printed_fonts.h"

// qpdf's smart pointers are the standard ones from version 11 on.
#define POINTERHOLDER_TRANSITION 4

#include <fontconfig/fontconfig.h>
#include <hb-ot.h>
#include <hb-subset.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include "ideographs.h"
#include "to_unicode.h"

namespace zorvane {
namespace {

using Glyphs = std::set<std::uint32_t>;

// HarfBuzz objects are reference counted, so these deleters drop one reference rather than free
// outright. A face created from a blob holds its own reference to it.
struct BlobFree {
  void operator()(hb_blob_t* blob) const { hb_blob_destroy(blob); }
};
struct FaceFree {
  void operator()(hb_face_t* face) const { hb_face_destroy(face); }
};
struct FontFree {
  void operator()(hb_font_t* font) const { hb_font_destroy(font); }
};
struct SubsetInputFree {
  void operator()(hb_subset_input_t* input) const { hb_subset_input_destroy(input); }
};
using BlobPtr = std::unique_ptr<hb_blob_t, BlobFree>;
using FacePtr = std::unique_ptr<hb_face_t, FaceFree>;
struct SetFree {
  void operator()(hb_set_t* set) const { hb_set_destroy(set); }
};
using SetPtr = std::unique_ptr<hb_set_t, SetFree>;

// Table tags are four bytes long, so the three-letter name is padded with a space.
constexpr hb_tag_t kCffTag = HB_TAG('C', 'F', 'F', ' ');

// Copies the bytes out, so the result outlives the blob. A blob without data gives an empty
// string, which glyphCids takes to mean that the face has no such table.
std::string blobBytes(hb_blob_t* blob) {
  unsigned length = 0;
  const char* data = hb_blob_get_data(blob, &length);
  return std::string(data ? data : "", data ? length : 0);
}

// The CID each glyph of a CFF program carries, or nothing when the program
// is not CID-keyed (its glyphs are then read by their numbers). A CID-keyed
// subset keeps the CIDs, so the pages must name glyphs by them.
class CffReader {
 public:
  // The view is not copied, so the bytes must outlive the reader; glyphCids keeps them in a local
  // string for the length of the call.
  explicit CffReader(std::string_view data) : data_(data) {}

  // Three outcomes must be kept apart: a list with one CID per glyph for a CID-keyed program, an
  // empty list for a program that is not CID-keyed, and nullopt when the data cannot be followed.
  // embedFace numbers the first two differently and gives up on the third.
  std::optional<std::vector<std::uint32_t>> cids(unsigned glyphCount) {
    if (data_.size() < 4) return std::nullopt;
    std::size_t at = byte(2);             // header size
    // The header, the names and the top dictionaries follow one another, and an index does not
    // store its own total length, so the names have to be measured before the dictionary can be
    // found.
    at = skipIndex(at);                   // names
    const auto topDict = firstEntry(at);  // top dictionaries
    if (!topDict) return std::nullopt;
    bool cidKeyed = false;
    std::optional<std::size_t> charset;
    std::vector<double> operands;
    // In a CFF dictionary the operands come before their operator, so numbers pile up until an
    // operator byte (0 to 21) uses them and the pile is cleared.
    for (std::size_t i = topDict->first; i < topDict->second;) {
      const unsigned b0 = byte(i);
      if (b0 <= 21) {
        // Byte 12 announces a two-byte operator. It is folded into one number clear of the
        // single-byte ones: 12 followed by 30 becomes 1230.
        const unsigned op = b0 == 12 ? 1200 + byte(i + 1) : b0;
        i += b0 == 12 ? 2 : 1;
        if (op == 1230) cidKeyed = true;  // ROS
        if (op == 15 && !operands.empty()) charset = static_cast<std::size_t>(operands.back());
        operands.clear();
      } else if (b0 == 28) {
        // The cast to 16 bits restores the sign: bytes FF 38 are 65336 unsigned and become -200.
        operands.push_back(static_cast<std::int16_t>(byte(i + 1) << 8 | byte(i + 2)));
        i += 3;
      } else if (b0 == 29) {
        operands.push_back(static_cast<std::int32_t>(byte(i + 1) << 24 | byte(i + 2) << 16 |
                                                     byte(i + 3) << 8 | byte(i + 4)));
        i += 5;
      } else if (b0 == 30) {  // a real: skipped nibble by nibble
        // The value is not needed, but a placeholder keeps the operand count right. The loop stops
        // at the byte holding an F nibble, which ends the number, and the step after it passes
        // that byte: for E2 A2 5F it stops at 5F.
        operands.push_back(0);
        for (++i; i < topDict->second && (byte(i) & 0x0F) != 0x0F && (byte(i) >> 4) != 0x0F; ++i) {
        }
        ++i;
      } else if (b0 >= 32 && b0 <= 246) {
        // One byte covers -107 to 107: a byte of 139 is 0 and a byte of 100 is -39.
        operands.push_back(static_cast<int>(b0) - 139);
        i += 1;
      } else if (b0 >= 247 && b0 <= 250) {
        // Two bytes cover 108 to 1131: 247 with 0 gives 108, and 250 with 255 gives 3 * 256 + 255
        // + 108 = 1131.
        operands.push_back((static_cast<int>(b0) - 247) * 256 + byte(i + 1) + 108);
        i += 2;
      } else if (b0 >= 251 && b0 <= 254) {
        // The mirror image of the case above: 251 with 0 gives -108, and 254 with 255 gives -1131.
        operands.push_back(-(static_cast<int>(b0) - 251) * 256 - byte(i + 1) - 108);
        i += 2;
      } else {
        // The remaining byte values are reserved in a dictionary. Their length is unknown, so
        // reading on would lose step with the data.
        return std::nullopt;
      }
    }
    if (!cidKeyed) return std::vector<std::uint32_t>{};
    // Charset values 0, 1 and 2 name predefined charsets and are not offsets, so they give no list
    // to read here.
    if (!charset || *charset < 3 || *charset >= data_.size()) return std::nullopt;
    // The charset does not store glyph 0, whose CID is 0 by definition. The list starts with it,
    // and the stored entries begin at glyph 1.
    std::vector<std::uint32_t> cids{0};
    const unsigned format = byte(*charset);
    std::size_t i = *charset + 1;
    while (cids.size() < glyphCount && i < data_.size()) {
      if (format == 0) {
        cids.push_back(word(i));
        i += 2;
      } else if (format == 1 || format == 2) {
        // A range is its first CID and the number of CIDs that follow it, so first 10 with 2 left
        // yields 10, 11 and 12. Format 1 keeps the count in one byte and format 2 in two.
        const std::uint32_t first = word(i);
        const std::uint32_t left = format == 1 ? byte(i + 2) : word(i + 2);
        i += format == 1 ? 3 : 4;
        // The second condition stops a range that runs beyond the last glyph, so the list never
        // grows longer than glyphCount.
        for (std::uint32_t k = 0; k <= left && cids.size() < glyphCount; ++k) {
          cids.push_back(first + k);
        }
      } else {
        return std::nullopt;
      }
    }
    // A charset that ends early would leave glyphs without a CID, so the whole program counts as
    // unreadable.
    if (cids.size() < glyphCount) return std::nullopt;
    return cids;
  }

 private:
  // Reading past the end yields 0 instead of touching foreign memory, so the callers can follow
  // offsets found in the data without testing each one first.
  unsigned byte(std::size_t at) const {
    return at < data_.size() ? static_cast<unsigned char>(data_[at]) : 0;
  }
  std::uint32_t word(std::size_t at) const { return byte(at) << 8 | byte(at + 1); }
  // Big-endian, with `size` bytes per number as the index itself declares.
  std::uint32_t offset(std::size_t at, unsigned size) const {
    std::uint32_t value = 0;
    for (unsigned k = 0; k < size; ++k) value = value << 8 | byte(at + k);
    return value;
  }
  // Answers the position just after an index, taken from its last offset. With the index at 4, one
  // entry, one-byte offsets 1 and 5: the offsets start at 7, the base is 7 + 2 - 1 = 8, and the
  // next structure starts at 8 + 5 = 13.
  std::size_t skipIndex(std::size_t at) const {
    const std::uint32_t count = word(at);
    // An empty index is its two-byte count alone, with no offset size and no offsets after it.
    if (count == 0) return at + 2;
    const unsigned size = byte(at + 2);
    const std::size_t offsets = at + 3;
    return offsets + (count + 1) * size - 1 + offset(offsets + count * size, size);
  }
  // Answers the first entry as a half-open range of positions in data_. Offsets count from the
  // byte before the entries, hence the - 1 in the base: an offset of 1 is the first data byte.
  std::optional<std::pair<std::size_t, std::size_t>> firstEntry(std::size_t at) const {
    const std::uint32_t count = word(at);
    const unsigned size = byte(at + 2);
    if (count == 0 || size == 0 || size > 4) return std::nullopt;
    const std::size_t offsets = at + 3;
    const std::size_t base = offsets + (count + 1) * size - 1;
    const std::size_t begin = base + offset(offsets, size);
    const std::size_t end = base + offset(offsets + size, size);
    // cids walks this range byte by byte, so a reversed range or one that leaves the data is
    // refused here.
    if (end < begin || end > data_.size()) return std::nullopt;
    return std::make_pair(begin, end);
  }

  std::string_view data_;
};

// A font the printed glyphs came from, with what the rewrite asks of it.
class SourceFont {
 public:
  // HarfBuzz is told to use the bytes in place, so the string must stay at one address for as long
  // as the face lives. It is held through a shared pointer because moving a std::string itself may
  // move its characters.
  static std::unique_ptr<SourceFont> fromBytes(std::string bytes, unsigned index) {
    auto owned = std::make_shared<std::string>(std::move(bytes));
    BlobPtr blob(hb_blob_create(owned->data(), static_cast<unsigned>(owned->size()),
                                HB_MEMORY_MODE_READONLY, nullptr, nullptr));
    return make(std::move(blob), std::move(owned), index);
  }

  // Answers null both for a file that cannot be opened and, through make, for one without glyphs.
  // embedPathFonts then leaves that face's Type 3 fonts as they are.
  static std::unique_ptr<SourceFont> fromFile(const FontFace& face) {
    BlobPtr blob(hb_blob_create_from_file_or_fail(face.file.c_str()));
    if (!blob) return nullptr;
    return make(std::move(blob), nullptr, face.index);
  }

  // Asks for the table instead of trusting a file name or type. The answer decides the form in
  // which subset returns the program and which PDF keys embedFace writes.
  bool isCff() const {
    BlobPtr table(hb_face_reference_table(face_.get(), kCffTag));
    return hb_blob_get_length(table.get()) > 0;
  }

  unsigned unitsPerEm() const { return hb_face_get_upem(face_.get()); }

  // The CIDs of a CID-keyed CFF face's glyphs, empty for any other face;
  // nothing when the CFF program cannot be read.
  std::optional<std::vector<std::uint32_t>> glyphCids() const {
    BlobPtr table(hb_face_reference_table(face_.get(), kCffTag));
    const std::string bytes = blobBytes(table.get());
    if (bytes.empty()) return std::vector<std::uint32_t>{};
    return CffReader(bytes).cids(hb_face_get_glyph_count(face_.get()));
  }

  // Ascent and descent in thousandths of an em, as a font descriptor wants.
  std::pair<double, double> verticalExtents() const {
    // A new HarfBuzz font is scaled to the face's units per em, so the extents come in font units.
    // With 2048 units an ascender of 1900 becomes about 927.7.
    std::unique_ptr<hb_font_t, FontFree> font(hb_font_create(face_.get()));
    hb_font_extents_t extents{};
    hb_font_get_h_extents(font.get(), &extents);
    const double scale = 1000.0 / unitsPerEm();
    return {extents.ascender * scale, extents.descender * scale};
  }

  // The characters the font draws with one glyph, filled in on first use:
  // those its character map gives that glyph, and those whose glyph the
  // font swaps for it in one language or another (the simplified form of
  // 门 in a Japanese face is reached only that way).
  const std::vector<char32_t>& charactersOf(std::uint32_t glyph) {
    // The reference handed out stays valid while this object lives, since the map is filled once
    // and not changed afterwards.
    if (!sharing_) mapCharacters();
    static const std::vector<char32_t> kNone;
    const auto it = sharing_->find(glyph);
    return it == sharing_->end() ? kNone : it->second;
  }

  // The font cut down to `glyphs`, numbered anew in their old order (see
  // renumbered). Hinting and layout tables are left out: the pages are
  // already laid out, and readers hint on their own.
  Result<std::string> subset(const Glyphs& glyphs) const {
    std::unique_ptr<hb_subset_input_t, SubsetInputFree> input(hb_subset_input_create_or_fail());
    if (!input) return failure("out of memory");
    hb_set_t* keep = hb_subset_input_glyph_set(input.get());
    // Glyph 0 stands for a missing character and must lead the font, whether or not the pages show
    // it. renumbered reserves number 0 for it in the same way.
    hb_set_add(keep, 0);
    for (std::uint32_t glyph : glyphs) hb_set_add(keep, glyph);
    // HarfBuzz keeps tables it does not know how to cut or is not told to drop, so the ones a
    // laid-out page has no use for are listed by name.
    hb_set_t* dropped = hb_subset_input_set(input.get(), HB_SUBSET_SETS_DROP_TABLE_TAG);
    for (hb_tag_t tag :
         {HB_TAG('G', 'S', 'U', 'B'), HB_TAG('G', 'P', 'O', 'S'), HB_TAG('G', 'D', 'E', 'F'),
          HB_TAG('B', 'A', 'S', 'E'), HB_TAG('J', 'S', 'T', 'F'), HB_TAG('k', 'e', 'r', 'n'),
          HB_TAG('v', 'h', 'e', 'a'), HB_TAG('v', 'm', 't', 'x'), HB_TAG('V', 'O', 'R', 'G'),
          HB_TAG('D', 'S', 'I', 'G'), HB_TAG('E', 'B', 'D', 'T'), HB_TAG('E', 'B', 'L', 'C'),
          HB_TAG('E', 'B', 'S', 'C'), HB_TAG('B', 'D', 'F', ' ')}) {
      hb_set_add(dropped, tag);
    }
    hb_subset_input_set_flags(input.get(),
                              HB_SUBSET_FLAGS_NO_HINTING | HB_SUBSET_FLAGS_DESUBROUTINIZE);
    FacePtr cut(hb_subset_or_fail(face_.get(), input.get()));
    if (!cut) return failure("the font could not be cut down");
    // The test is made on the source face, and the table is then taken from the cut one. An
    // outline font of the other kind is returned as a whole font file, tables and all.
    if (isCff()) {
      // A bare CFF program is what every reader takes for a CID font.
      BlobPtr table(hb_face_reference_table(cut.get(), kCffTag));
      return blobBytes(table.get());
    }
    BlobPtr whole(hb_face_reference_blob(cut.get()));
    return blobBytes(whole.get());
  }

 private:
  static std::unique_ptr<SourceFont> make(BlobPtr blob, std::shared_ptr<std::string> owned,
                                          unsigned index) {
    FacePtr face(hb_face_create(blob.get(), index));
    // HarfBuzz answers an empty face, not null, for data it cannot read, so the glyph count is the
    // real test.
    if (!face || hb_face_get_glyph_count(face.get()) == 0) return nullptr;
    auto font = std::unique_ptr<SourceFont>(new SourceFont);
    font->bytes_ = std::move(owned);
    font->blob_ = std::move(blob);
    font->face_ = std::move(face);
    return font;
  }

  SourceFont() = default;

  // Builds the map from glyph to characters, the reverse of what a font stores. Nominal glyphs go
  // straight into sharing_, while glyphs reached by a swap wait in `swapped` until the loop is
  // over.
  void mapCharacters() {
    sharing_.emplace();
    std::unique_ptr<hb_font_t, FontFree> font(hb_font_create(face_.get()));
    SetPtr unicodes(hb_set_create());
    hb_face_collect_unicodes(face_.get(), unicodes.get());
    SetPtr lookups(hb_set_create());
    const hb_tag_t localForms[] = {HB_TAG('l', 'o', 'c', 'l'), HB_TAG_NONE};
    // The two nulls stand for all scripts and all languages, so the local forms of every language
    // system are gathered together. The feature list must end with HB_TAG_NONE.
    hb_ot_layout_collect_lookups(face_.get(), HB_OT_TAG_GSUB, nullptr, nullptr, localForms,
                                 lookups.get());
    std::map<std::uint32_t, std::vector<char32_t>> swapped;
    SetPtr reached(hb_set_create());
    hb_codepoint_t unicode = HB_SET_VALUE_INVALID;
    while (hb_set_next(unicodes.get(), &unicode)) {
      hb_codepoint_t glyph = 0;
      if (!hb_font_get_nominal_glyph(font.get(), unicode, &glyph)) continue;
      (*sharing_)[glyph].push_back(static_cast<char32_t>(unicode));
      hb_set_clear(reached.get());
      // The closure starts from this one glyph, so whatever else turns up in the set can be put
      // down to this character. If a character has glyph 10 and a local form swaps it for 11, it
      // is listed under 10 and later under 11 too.
      hb_set_add(reached.get(), glyph);
      hb_ot_layout_lookups_substitute_closure(face_.get(), lookups.get(), reached.get());
      hb_codepoint_t form = HB_SET_VALUE_INVALID;
      while (hb_set_next(reached.get(), &form)) {
        if (form != glyph) swapped[form].push_back(static_cast<char32_t>(unicode));
      }
    }
    // A glyph the map names keeps those characters first.
    for (auto& [glyph, characters] : swapped) {
      auto& all = (*sharing_)[glyph];
      all.insert(all.end(), characters.begin(), characters.end());
    }
  }

  // Members are destroyed in reverse order, so the face and the blob go before the bytes they
  // point into. Keep bytes_ declared first. It is null for a font read from a file, whose blob
  // holds its own data.
  std::shared_ptr<std::string> bytes_;
  BlobPtr blob_;
  FacePtr face_;
  // Unset until charactersOf is first called. A font with an empty character map still leaves it
  // set, so the work is not repeated.
  std::optional<std::map<std::uint32_t, std::vector<char32_t>>> sharing_;
};

// The numbers glyphs have in a subset: the empty glyph first, then the
// kept ones in their old order.
std::map<std::uint32_t, std::uint32_t> renumbered(const Glyphs& glyphs) {
  // The map sorts its keys, so numbering is a single walk in key order: glyphs 5 and 9 give 0 to
  // 0, 5 to 1 and 9 to 2. A glyph 0 among the kept ones is not entered twice.
  std::map<std::uint32_t, std::uint32_t> numbers{{0, 0}};
  for (std::uint32_t glyph : glyphs) numbers.emplace(glyph, 0);
  std::uint32_t next = 0;
  for (auto& [old, fresh] : numbers) fresh = next++;
  return numbers;
}

// Undoes the general-purpose compression filters. qpdf throws when the data cannot be decoded, and
// tidyPrintedPdf catches that.
std::string streamBytes(QPDFObjectHandle stream) {
  const auto buffer = stream.getStreamData(qpdf_dl_generalized);
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

// qpdf answers a null object for a missing key, which is not a number, so absent entries take the
// fallback too.
double numberOr(QPDFObjectHandle value, double otherwise) {
  return value.isNumber() ? value.getNumericValue() : otherwise;
}

// A subset's name starts with six capitals of its own (ISO 32000 9.6.4);
// deriving them from the glyphs keeps a file the same from run to run.
std::string subsetName(const std::string& postScriptName, const Glyphs& glyphs) {
  std::uint64_t hash = 1469598103934665603ull;
  // Glyphs is an ordered set, so the same glyphs are mixed in the same order however the pages
  // showed them. The products wrap at 64 bits, which is well defined for unsigned numbers.
  for (std::uint32_t glyph : glyphs) hash = (hash ^ glyph) * 1099511628211ull;
  for (char c : postScriptName) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  std::string tag;
  // Six base-26 digits, the lowest first: a hash of 27 gives B, then B, then four times A.
  for (int i = 0; i < 6; ++i, hash /= 26) tag += static_cast<char>('A' + hash % 26);
  return tag + "+" + postScriptName;
}

// The plus sign in seventh place is the whole test: ABCDEF+Name becomes Name. The longer length
// keeps a bare tag from turning into an empty name.
std::string withoutSubsetTag(const std::string& name) {
  return name.size() > 7 && name[6] == '+' ? name.substr(7) : name;
}

// Reads a ToUnicode map again where a glyph came back as a radical that
// stands for an ideograph, or as nothing.
void restoreReadings(QPDF& pdf, QPDFObjectHandle font, SourceFont& source,
                     const std::map<std::uint32_t, std::uint32_t>& glyphOfCode, int codeBytes,
                     const std::set<char32_t>& inDocument) {
  QPDFObjectHandle stream = font.getKey("/ToUnicode");
  ToUnicodeMap map;
  // Holds when the font has no map yet. An existing stream replaces the whole value, code width
  // included, with what parseToUnicode reads.
  map.codeBytes = codeBytes;
  if (stream.isStream()) map = parseToUnicode(streamBytes(stream));
  bool changed = false;
  for (const auto& [code, glyph] : glyphOfCode) {
    const auto known = map.text.find(code);
    std::optional<char32_t> written;
    if (known != map.text.end()) {
      // An entry of several characters, such as a ligature's, or an empty one is kept as it
      // stands; one character is all that can be weighed against the font's own.
      if (known->second.size() != 1) continue;
      // The engine writes U+0000 for a glyph its character map lacks.
      if (known->second[0] != 0) written = known->second[0];
    }
    if (const auto reading = betterReading(written, source.charactersOf(glyph), inDocument)) {
      map.text[code] = std::u32string(1, *reading);
      changed = true;
    }
  }
  // An unchanged map keeps its stream exactly as it was written.
  if (!changed) return;
  if (stream.isStream()) {
    // The null filter and parameters say that the new bytes are plain, since the old stream's
    // compression no longer applies.
    stream.replaceStreamData(writeToUnicode(map), QPDFObjectHandle::newNull(),
                             QPDFObjectHandle::newNull());
  } else {
    font.replaceKey("/ToUnicode", QPDFObjectHandle::newStream(&pdf, writeToUnicode(map)));
  }
}

// --- Glyphs drawn one by one (Type 3) -----------------------------------

// One Type 3 font: a window of up to 256 glyphs of one face, each code
// naming its glyph number in hexadecimal ("/g4E2D").
struct PathFont {
  // A qpdf handle refers to the object inside the document, so a change made through it shows up
  // wherever the pages refer to this font.
  QPDFObjectHandle dict;
  // Glyph 0 and glyphs without a drawing are not entered, so a code missing here showed nothing.
  std::map<std::uint32_t, std::uint32_t> glyphOfCode;
  std::map<std::uint32_t, double> widthOfCode;  // thousandths of an em
};

// Accepts one to six digits, capitals only; six digits fit easily in 32 bits. "/g4E2D" gives
// 20013. For any other name it answers nothing, and readPathFont then rejects the whole font.
std::optional<std::uint32_t> glyphNamed(const std::string& name) {
  if (name.size() < 3 || name.rfind("/g", 0) != 0 || name.size() > 8) return std::nullopt;
  std::uint32_t glyph = 0;
  for (char c : name.substr(2)) {
    const int digit = (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (digit < 0) return std::nullopt;
    glyph = glyph * 16 + static_cast<std::uint32_t>(digit);
  }
  return glyph;
}

std::optional<PathFont> readPathFont(QPDFObjectHandle dict) {
  PathFont font{dict, {}, {}};
  QPDFObjectHandle differences = dict.getKey("/Encoding").getKey("/Differences");
  QPDFObjectHandle procs = dict.getKey("/CharProcs");
  if (!differences.isArray() || !procs.isDictionary()) return std::nullopt;
  // The matrix turns glyph units into text units, so a thousandfold gives the factor to
  // thousandths of an em. With 1/2048 the factor is about 0.488, and a width of 1024 becomes 500.
  const double scale = numberOr(dict.getKey("/FontMatrix").getArrayItem(0), 0.001) * 1000;
  const int firstChar = static_cast<int>(numberOr(dict.getKey("/FirstChar"), 0));
  QPDFObjectHandle widths = dict.getKey("/Widths");
  std::uint32_t code = 0;
  // A number in Differences sets the current code and each name takes the next one: 65 /g5 /g6
  // gives glyph 5 to code 65 and glyph 6 to code 66.
  for (auto item : differences.aitems()) {
    if (item.isInteger()) {
      code = static_cast<std::uint32_t>(item.getIntValue());
      continue;
    }
    if (!item.isName()) return std::nullopt;
    const auto glyph = glyphNamed(item.getName());
    if (!glyph) return std::nullopt;
    if (*glyph != 0 && procs.hasKey(item.getName())) {
      font.glyphOfCode[code] = *glyph;
      // Widths starts at FirstChar, not at code 0: with FirstChar 60, code 65 reads entry 5. A
      // code outside the array gets width 0.
      const int at = static_cast<int>(code) - firstChar;
      font.widthOfCode[code] = (widths.isArray() && at >= 0 && at < widths.getArrayNItems())
                                   ? numberOr(widths.getArrayItem(at), 0) * scale
                                   : 0;
    }
    // A skipped glyph still uses up its code, otherwise the names after it would slide down by
    // one.
    ++code;
  }
  return font;
}

// cidOf must hold each glyph of the window, as `at` throws otherwise. embedFace builds it from the
// glyphs of all windows together.
std::string cidMapFor(const PathFont& font, const std::map<std::uint32_t, std::uint32_t>& cidOf) {
  std::string out =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> def\n"
      "/CMapName /Glyphs def\n/CMapType 1 def\n"
      "1 begincodespacerange\n<00> <FF>\nendcodespacerange\n";
  auto entry = font.glyphOfCode.begin();
  while (entry != font.glyphOfCode.end()) {
    std::string section;
    int count = 0;
    // A CMap section may hold at most 100 entries, so a window of 250 codes is written as sections
    // of 100, 100 and 50. Each section states its count first, which is why its lines are gathered
    // before the header is written.
    for (; entry != font.glyphOfCode.end() && count < 100; ++entry, ++count) {
      char line[32];
      std::snprintf(line, sizeof line, "<%02X> %u\n", entry->first, cidOf.at(entry->second));
      section += line;
    }
    out += std::to_string(count) + " begincidchar\n" + section + "endcidchar\n";
  }
  out += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  return out;
}

// The text must bring its leading slash, as qpdf names include it.
QPDFObjectHandle name(const std::string& text) { return QPDFObjectHandle::newName(text); }

// Identity says that the CIDs are plain numbers and not places in one of Adobe's character
// collections. The font and its CMaps both take it from here, so they agree.
QPDFObjectHandle identitySystem() {
  auto info = QPDFObjectHandle::newDictionary();
  info.replaceKey("/Registry", QPDFObjectHandle::newString("Adobe"));
  info.replaceKey("/Ordering", QPDFObjectHandle::newString("Identity"));
  info.replaceKey("/Supplement", QPDFObjectHandle::newInteger(0));
  return info;
}

QPDFObjectHandle widthArray(const std::map<std::uint32_t, double>& widthOfGlyph) {
  auto array = QPDFObjectHandle::newArray();
  for (const auto& [glyph, width] : widthOfGlyph) {
    // embedFace writes a default width of 1000, so full-width glyphs need no entry, which keeps
    // the array short for ideographs.
    if (std::fabs(width - 1000) < 0.001) continue;  // the default below
    // Each entry has the form of a CID followed by an array of widths from that CID on, here with
    // a single width: 7 [500].
    array.appendItem(QPDFObjectHandle::newInteger(glyph));
    auto one = QPDFObjectHandle::newArray();
    one.appendItem(QPDFObjectHandle::newReal(width, 3));
    array.appendItem(one);
  }
  return array;
}

// Turns every window of one face into a font over one shared subset of that
// face; the pages keep their one-byte codes, which a CMap per window turns
// into the face's glyph numbers.
Status embedFace(QPDF& pdf, const std::string& postScriptName, std::vector<PathFont>& windows,
                 SourceFont& source, const std::set<char32_t>& inDocument) {
  Glyphs glyphs;
  std::map<std::uint32_t, double> widthOfGlyph;
  // The box starts as one em square and can only grow, so windows without a usable box still leave
  // a sensible one.
  double left = 0, bottom = 0, right = 1000, top = 1000;
  for (auto& window : windows) {
    for (const auto& [code, glyph] : window.glyphOfCode) {
      glyphs.insert(glyph);
      widthOfGlyph[glyph] = window.widthOfCode.at(code);
    }
    // The windows' boxes are in the painter's downward y.
    QPDFObjectHandle box = window.dict.getKey("/FontBBox");
    if (box.isArray() && box.getArrayNItems() == 4) {
      left = std::min(left, numberOr(box.getArrayItem(0), 0));
      right = std::max(right, numberOr(box.getArrayItem(2), 0));
      // Negating turns the y axis upward: a second entry of 200 puts the bottom at -200, and a
      // fourth entry of -1100 puts the top at 1100.
      bottom = std::min(bottom, -numberOr(box.getArrayItem(1), 0));
      top = std::max(top, -numberOr(box.getArrayItem(3), 0));
    }
  }
  auto program = source.subset(glyphs);
  if (!program) return failure(program.error());
  // A subset is read by its new glyph numbers, unless it is CID-keyed:
  // then by the CIDs its glyphs keep.
  std::map<std::uint32_t, std::uint32_t> cidOf = renumbered(glyphs);
  const auto cids = source.glyphCids();
  // Up to the loop over the windows at the end nothing in their dictionaries has been touched, so
  // leaving early keeps the Type 3 fonts whole and printable.
  if (!cids) return success();  // left drawn as paths
  if (!cids->empty()) {
    for (auto& [old, cid] : cidOf) {
      // A glyph beyond the CID list cannot be named, and one wrong code would show a wrong
      // character, so the whole face is left alone.
      if (old >= cids->size()) return success();
      cid = (*cids)[old];
    }
  }
  std::map<std::uint32_t, double> widthOfCid;
  // Widths were gathered by the face's own glyph numbers, but the finished font is asked for them
  // by CID, so the keys are translated before widthArray sees them.
  for (const auto& [glyph, width] : widthOfGlyph) widthOfCid[cidOf.at(glyph)] = width;
  const bool cff = source.isCff();
  const std::string baseName = subsetName(postScriptName, glyphs);

  auto file = QPDFObjectHandle::newStream(&pdf, std::move(program).value());
  if (cff) {
    file.getDict().replaceKey("/Subtype", name("/CIDFontType0C"));
  } else {
    // The program was moved into the stream, so its length is read back from there. Length1 is the
    // length before compression, which the writer applies later.
    file.getDict().replaceKey(
        "/Length1", QPDFObjectHandle::newInteger(static_cast<long long>(streamBytes(file).size())));
  }

  // The first window speaks for the face: its style entries are carried over, and the required
  // ones it lacks get the defaults below.
  QPDFObjectHandle oldDescriptor = windows.front().dict.getKey("/FontDescriptor");
  auto descriptor = QPDFObjectHandle::newDictionary();
  if (oldDescriptor.isDictionary()) {
    for (const auto& key : {"/FontFamily", "/FontStretch", "/FontWeight", "/ItalicAngle",
                            "/CapHeight", "/StemV", "/XHeight", "/Flags"}) {
      if (oldDescriptor.hasKey(key)) descriptor.replaceKey(key, oldDescriptor.getKey(key));
    }
  }
  const auto [ascent, descent] = source.verticalExtents();
  descriptor.replaceKey("/Type", name("/FontDescriptor"));
  descriptor.replaceKey("/FontName", name("/" + baseName));
  // The value 4 marks the font as symbolic, meaning that its glyphs are not limited to the
  // standard Latin set.
  if (!descriptor.hasKey("/Flags"))
    descriptor.replaceKey("/Flags", QPDFObjectHandle::newInteger(4));
  if (!descriptor.hasKey("/ItalicAngle")) {
    descriptor.replaceKey("/ItalicAngle", QPDFObjectHandle::newInteger(0));
  }
  if (!descriptor.hasKey("/StemV"))
    descriptor.replaceKey("/StemV", QPDFObjectHandle::newInteger(80));
  if (!descriptor.hasKey("/CapHeight")) {
    descriptor.replaceKey("/CapHeight", QPDFObjectHandle::newReal(ascent, 1));
  }
  descriptor.replaceKey("/Ascent", QPDFObjectHandle::newReal(ascent, 1));
  descriptor.replaceKey("/Descent", QPDFObjectHandle::newReal(descent, 1));
  descriptor.replaceKey("/FontBBox", QPDFObjectHandle::newArray(
                                         QPDFObjectHandle::Rectangle(left, bottom, right, top)));
  descriptor.replaceKey(cff ? "/FontFile3" : "/FontFile2", file);

  auto cidFont = QPDFObjectHandle::newDictionary();
  cidFont.replaceKey("/Type", name("/Font"));
  cidFont.replaceKey("/Subtype", name(cff ? "/CIDFontType0" : "/CIDFontType2"));
  cidFont.replaceKey("/BaseFont", name("/" + baseName));
  cidFont.replaceKey("/CIDSystemInfo", identitySystem());
  // PDF requires a font descriptor to be an indirect object.
  cidFont.replaceKey("/FontDescriptor", pdf.makeIndirectObject(descriptor));
  cidFont.replaceKey("/DW", QPDFObjectHandle::newInteger(1000));
  cidFont.replaceKey("/W", widthArray(widthOfCid));
  // This key belongs to CIDFontType2 alone; a CFF program finds its glyphs by CID without it.
  if (!cff) cidFont.replaceKey("/CIDToGIDMap", name("/Identity"));
  // Being indirect, the font is written once and referred to by each window, so the windows share
  // one program and one width table.
  cidFont = pdf.makeIndirectObject(cidFont);

  for (auto& window : windows) {
    // This has to come before the dictionary is emptied, since it reads the old ToUnicode and may
    // add a new one. The handle taken next keeps that stream for the rebuilt dictionary.
    restoreReadings(pdf, window.dict, source, window.glyphOfCode, 1, inDocument);
    QPDFObjectHandle toUnicode = window.dict.getKey("/ToUnicode");
    auto cmap = QPDFObjectHandle::newStream(&pdf, cidMapFor(window, cidOf));
    cmap.getDict().replaceKey("/Type", name("/CMap"));
    cmap.getDict().replaceKey("/CMapName", name("/Glyphs"));
    cmap.getDict().replaceKey("/CIDSystemInfo", identitySystem());
    // The dictionary is emptied and refilled in place, not replaced, so the pages' references to
    // it stay good. getKeys answers a copy, so removing keys inside the loop is allowed.
    for (const auto& key : window.dict.getKeys()) window.dict.removeKey(key);
    window.dict.replaceKey("/Type", name("/Font"));
    window.dict.replaceKey("/Subtype", name("/Type0"));
    window.dict.replaceKey("/BaseFont", name("/" + baseName));
    window.dict.replaceKey("/Encoding", cmap);
    auto descendants = QPDFObjectHandle::newArray();
    descendants.appendItem(cidFont);
    window.dict.replaceKey("/DescendantFonts", descendants);
    if (toUnicode.isStream()) window.dict.replaceKey("/ToUnicode", toUnicode);
  }
  return success();
}

// Works in two steps, gathering windows by face name and then embedding face by face, because the
// subset must cover the glyphs of all windows of a face before any of them is rewritten.
Status embedPathFonts(QPDF& pdf, const FontFinder& findFont, const std::set<char32_t>& inDocument,
                      bool& changed) {
  std::map<std::string, std::vector<PathFont>> windowsOfFace;
  for (auto& object : pdf.getAllObjects()) {
    if (!object.isDictionary() || !object.getKey("/Subtype").isNameAndEquals("/Type3")) continue;
    QPDFObjectHandle fontName = object.getKey("/FontDescriptor").getKey("/FontName");
    if (!fontName.isName()) continue;
    if (auto window = readPathFont(object)) {
      // The first character of a qpdf name is its slash, so it is cut off before the subset tag is
      // looked for; otherwise the plus sign would not be in seventh place.
      windowsOfFace[withoutSubsetTag(fontName.getName().substr(1))].push_back(std::move(*window));
    }
  }
  for (auto& [postScriptName, windows] : windowsOfFace) {
    const auto face = findFont ? findFont(postScriptName) : std::nullopt;
    if (!face) continue;  // drawn as paths it still prints; only search suffers
    auto source = SourceFont::fromFile(*face);
    if (!source) continue;
    // A failure here ends the whole run. tidyPrintedPdf has written nothing at that point, so the
    // file on disk is unchanged.
    if (auto done = embedFace(pdf, postScriptName, windows, *source, inDocument); !done) {
      return done;
    }
    changed = true;
  }
  return success();
}

// --- Whole embedded fonts --------------------------------------------------

// Collects the codes each font shows, through every page and every form the
// pages draw.
class CodeCollector : public QPDFObjectHandle::ParserCallbacks {
 public:
  explicit CodeCollector(std::map<QPDFObjGen, std::string>& shown) : shown_(shown) {}

  // Sets the resources in which names are looked up while `parse` runs, then puts back the old
  // ones along with the font name. Font names such as /F1 mean something only within one set of
  // resources, so a form must not leave its own behind.
  void walk(QPDFObjectHandle resources, const std::function<void(CodeCollector&)>& parse) {
    const QPDFObjectHandle saved = resources_;
    const std::string savedFont = currentFont_;
    resources_ = resources;
    parse(*this);
    resources_ = saved;
    currentFont_ = savedFont;
  }

  // Content streams put operands before their operator, so objects are collected until an operator
  // arrives, and the list is emptied after each one.
  void handleObject(QPDFObjectHandle object) override {
    if (!object.isOperator()) {
      operands_.push_back(object);
      return;
    }
    const std::string op = object.getOperatorValue();
    if (op == "Tf" && !operands_.empty() && operands_.front().isName()) {
      currentFont_ = operands_.front().getName();
    } else if ((op == "Tj" || op == "'") && !operands_.empty()) {
      show(operands_.back());
    } else if (op == "\"" && !operands_.empty()) {
      // This operator carries word and character spacing before its text, so the string is the
      // last of three operands.
      show(operands_.back());
    } else if (op == "TJ" && !operands_.empty() && operands_.back().isArray()) {
      // The array mixes strings with kerning numbers; show passes over whatever is not a string.
      for (auto item : operands_.back().aitems()) show(item);
    } else if (op == "Do" && !operands_.empty() && operands_.back().isName()) {
      drawForm(operands_.back().getName());
    }
    operands_.clear();
  }

  void handleEOF() override {}

 private:
  void show(QPDFObjectHandle text) {
    if (!text.isString() || !resources_.isDictionary()) return;
    QPDFObjectHandle font = resources_.getKey("/Font").getKey(currentFont_);
    // Codes are filed under the font's object number, as the same font may have different names on
    // different pages. A font written directly into the resources has no such number and is not
    // collected, so it is not cut.
    if (font.isIndirect()) shown_[font.getObjGen()] += text.getStringValue();
  }

  void drawForm(const std::string& name) {
    if (!resources_.isDictionary()) return;
    QPDFObjectHandle form = resources_.getKey("/XObject").getKey(name);
    if (!form.isStream() || !form.getDict().getKey("/Subtype").isNameAndEquals("/Form")) return;
    // The mark is removed once the form is done, so a form drawn twice in a row is read twice, and
    // only one nested inside itself is stopped.
    if (!visiting_.insert(form.getObjGen()).second) return;  // a form drawing itself
    QPDFObjectHandle own = form.getDict().getKey("/Resources");
    const std::vector<QPDFObjectHandle> savedOperands = operands_;
    // A form without resources of its own looks its names up in those of the page or form that
    // draws it.
    walk(own.isDictionary() ? own : resources_,
         [&](CodeCollector& self) { form.parseAsContents(&self); });
    operands_ = savedOperands;
    visiting_.erase(form.getObjGen());
  }

  std::map<QPDFObjGen, std::string>& shown_;
  QPDFObjectHandle resources_;
  std::string currentFont_;
  std::vector<QPDFObjectHandle> operands_;
  std::set<QPDFObjGen> visiting_;
};

std::map<QPDFObjGen, std::string> shownCodes(QPDF& pdf) {
  std::map<QPDFObjGen, std::string> shown;
  CodeCollector collector(shown);
  for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
    // Resources may be inherited from a parent in the page tree, which getAttribute follows and a
    // plain key lookup would not.
    collector.walk(page.getAttribute("/Resources", false),
                   [&](CodeCollector& self) { page.parseContents(&self); });
  }
  return shown;
}

// Fonts the engine embedded whole, two-byte glyph numbers straight into a
// TrueType program, are cut down to what the pages show.
Status subsetWholeFonts(QPDF& pdf, const std::set<char32_t>& inDocument, bool& changed) {
  const auto shown = shownCodes(pdf);
  std::set<QPDFObjGen> programsDone;
  for (const auto& [fontId, codes] : shown) {
    QPDFObjectHandle font = pdf.getObjectByObjGen(fontId);
    // With Identity-H each pair of bytes is the CID, and with no map or the identity map the CID
    // is the glyph number. Only then can the shown codes be taken as glyph numbers, as the code
    // below does.
    if (!font.getKey("/Subtype").isNameAndEquals("/Type0") ||
        !font.getKey("/Encoding").isNameAndEquals("/Identity-H")) {
      continue;
    }
    QPDFObjectHandle cidFont = font.getKey("/DescendantFonts").getArrayItem(0);
    QPDFObjectHandle toGlyph = cidFont.getKey("/CIDToGIDMap");
    if (!cidFont.getKey("/Subtype").isNameAndEquals("/CIDFontType2") ||
        !(toGlyph.isNull() || toGlyph.isNameAndEquals("/Identity"))) {
      continue;
    }
    QPDFObjectHandle program = cidFont.getKey("/FontDescriptor").getKey("/FontFile2");
    if (!program.isStream()) continue;
    auto source = SourceFont::fromBytes(streamBytes(program), 0);
    if (!source) continue;
    std::map<std::uint32_t, std::uint32_t> glyphOfCode;
    Glyphs glyphs;
    // Codes are two bytes, high byte first: 4E 2D is glyph 20013. A lone last byte is ignored.
    for (std::size_t i = 0; i + 1 < codes.size(); i += 2) {
      const std::uint32_t glyph =
          (static_cast<unsigned char>(codes[i]) << 8) | static_cast<unsigned char>(codes[i + 1]);
      glyphs.insert(glyph);
      // Code and glyph are the same number here, but restoreReadings takes a map because the codes
      // of Type 3 windows differ from their glyphs.
      glyphOfCode[glyph] = glyph;
    }
    restoreReadings(pdf, font, *source, glyphOfCode, 2, inDocument);
    changed = true;
    // Two fonts may share one program; it is cut once, for the first.
    if (!programsDone.insert(program.getObjGen()).second) continue;
    for (const auto& [otherId, otherCodes] : shown) {
      if (otherId == fontId) continue;
      QPDFObjectHandle other = pdf.getObjectByObjGen(otherId)
                                   .getKey("/DescendantFonts")
                                   .getArrayItem(0)
                                   .getKey("/FontDescriptor")
                                   .getKey("/FontFile2");
      if (other.isStream() && other.getObjGen() == program.getObjGen()) {
        for (std::size_t i = 0; i + 1 < otherCodes.size(); i += 2) {
          glyphs.insert((static_cast<unsigned char>(otherCodes[i]) << 8) |
                        static_cast<unsigned char>(otherCodes[i + 1]));
        }
      }
    }
    auto cut = source->subset(glyphs);
    if (!cut) return failure(cut.error());
    // The size is taken before the bytes are moved into the stream, after which the result no
    // longer holds them.
    const auto size = static_cast<long long>(cut.value().size());
    program.replaceStreamData(std::move(cut).value(), QPDFObjectHandle::newNull(),
                              QPDFObjectHandle::newNull());
    program.getDict().replaceKey("/Length1", QPDFObjectHandle::newInteger(size));
    // The pages keep naming the old glyph numbers; the map leads them to
    // the new ones.
    const auto newOf = renumbered(glyphs);
    // The table has two bytes for each old number from 0 to the highest. With glyphs 5 and 9 it is
    // 20 bytes long: bytes 10 and 11 hold 1, bytes 18 and 19 hold 2, and the untouched rest leads
    // to glyph 0. It is never empty, since renumbered adds glyph 0.
    std::string toGlyphs(2 * (newOf.rbegin()->first + 1), '\0');
    for (const auto& [old, fresh] : newOf) {
      toGlyphs[2 * old] = static_cast<char>(fresh >> 8);
      toGlyphs[2 * old + 1] = static_cast<char>(fresh & 0xFF);
    }
    auto map = QPDFObjectHandle::newStream(&pdf, std::move(toGlyphs));
    for (const auto& [otherId, otherCodes] : shown) {
      QPDFObjectHandle other =
          pdf.getObjectByObjGen(otherId).getKey("/DescendantFonts").getArrayItem(0);
      // The map must go to each shown font over this program, since the old numbers no longer fit
      // the replaced data.
      if (other.getKey("/FontDescriptor").getKey("/FontFile2").getObjGen() == program.getObjGen()) {
        other.replaceKey("/CIDToGIDMap", map);
      }
    }
  }
  return success();
}

}  // namespace

FontFinder installedFonts() {
  return [](const std::string& postScriptName) -> std::optional<FontFace> {
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_POSTSCRIPT_NAME,
                       reinterpret_cast<const FcChar8*>(postScriptName.c_str()));
    FcObjectSet* wanted = FcObjectSetBuild(FC_FILE, FC_INDEX, nullptr);
    // FcFontList answers only fonts that carry this very name, where a best-match query would
    // offer a substitute. Another face's glyph numbers would show wrong characters, so no answer
    // is better than a near one.
    FcFontSet* found = FcFontList(nullptr, pattern, wanted);
    std::optional<FontFace> face;
    if (found && found->nfont > 0) {
      FcChar8* file = nullptr;
      int index = 0;
      if (FcPatternGetString(found->fonts[0], FC_FILE, 0, &file) == FcResultMatch) {
        FcPatternGetInteger(found->fonts[0], FC_INDEX, 0, &index);
        // The file name belongs to the found set, so the face is built before that set is
        // destroyed below.
        face = FontFace{reinterpret_cast<const char*>(file), static_cast<unsigned>(index)};
      }
    }
    if (found) FcFontSetDestroy(found);
    FcObjectSetDestroy(wanted);
    FcPatternDestroy(pattern);
    return face;
  };
}

Status tidyPrintedPdf(const std::filesystem::path& pdfPath, const FontFinder& findFont,
                      std::string_view documentText) {
  const std::set<char32_t> inDocument = cjkCharactersIn(documentText);
  std::filesystem::path scratch = pdfPath;
  // The suffix is added to the full name, so print.pdf gets print.pdf.tidy in the same folder.
  // That keeps the rename below within one file system.
  scratch += ".tidy";
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    // qpdf reports unreadable input by throwing, as do the stream reads and the writer, so one
    // handler covers the whole rewrite.
    pdf.processFile(pdfPath.c_str());
    // Whole programs first: the fonts made next are subsets already.
    bool changed = false;
    // The early returns here come before the writer opens the scratch file, so there is nothing to
    // remove.
    if (auto done = subsetWholeFonts(pdf, inDocument, changed); !done) return done;
    if (auto done = embedPathFonts(pdf, findFont, inDocument, changed); !done) return done;
    // A file with nothing to tidy is left exactly as the engine wrote it.
    if (!changed) return success();
    QPDFWriter writer(pdf, scratch.c_str());
    writer.setCompressStreams(true);
    writer.setObjectStreamMode(qpdf_o_generate);
    // Derives the file's ID from its content instead of the time and name, which goes with the
    // fixed subset names to make equal input give equal output.
    writer.setDeterministicID(true);
    writer.write();
  } catch (const std::exception& error) {
    // Removal uses the form that does not throw, so a scratch file that was never made cannot hide
    // the real error.
    std::error_code ignored;
    std::filesystem::remove(scratch, ignored);
    return failure(std::string("the printed PDF could not be rewritten: ") + error.what());
  }
  std::error_code error;
  // The rename comes after the try block, when the document and the writer are gone and the
  // scratch file is complete. Until it succeeds, pdfPath still holds the engine's own print.
  std::filesystem::rename(scratch, pdfPath, error);
  if (error) {
    std::filesystem::remove(scratch, error);
    return failure("the printed PDF could not be replaced");
  }
  return success();
}

}  // namespace zorvane
