/*
 * Writes and reads the state envelope: a fixed header, one entry per parameter, then two blobs,
 * each behind its 64-bit length. The writer computes the full size first and fills the buffer
 * through a moving pointer; the reader follows the same order and checks the remaining length
 * before each access past the header.
 */
#include "plarn/utils/state.hpp"

#include <algorithm>
#include <bit>
#include <limits>

#include "plarn/utils/byte_io.hpp"

namespace plarn::state {

std::vector<std::uint8_t> serialize_state(std::uint64_t plugin_id,
                                          std::span<const std::uint32_t> ids,
                                          std::span<const double> values,
                                          std::span<const std::uint8_t> custom_state,
                                          std::span<const std::uint8_t> second_blob) {
    // The count field must match the entries that follow, or every reader would
    // misplace the length fields; so unequal lists write only their common prefix.
    const std::size_t n = std::min({ids.size(), values.size(),
                                    static_cast<std::size_t>(std::numeric_limits<std::uint32_t>::max())});
    // Each 8 is a blob's length field. Two entries and 3 custom bytes make 20 + 24 + 8 + 3 + 8 =
    // 63.
    std::vector<std::uint8_t> out(kHeaderSize + kEntrySize * n + 8 + custom_state.size() + 8 + second_blob.size());
    std::uint8_t* at = out.data();
    if (at == nullptr) {  // never: the size is at least 36; tells the optimiser so
        return out;
    }
    bytes::store_u32(at, kMagic);
    bytes::store_u32(at + 4, kVersion);
    bytes::store_u64(at + 8, plugin_id);
    bytes::store_u32(at + 16, static_cast<std::uint32_t>(n));
    at += kHeaderSize;
    for (std::size_t i = 0; i < n; ++i) {
        bytes::store_u32(at, ids[i]);
        // Stores the exact bit pattern, so -0.0 and NaN payloads are kept.
        bytes::store_u64(at + 4, std::bit_cast<std::uint64_t>(values[i]));
        at += kEntrySize;
    }
    bytes::store_u64(at, custom_state.size());
    at += 8;
    std::copy(custom_state.begin(), custom_state.end(), at);
    at += custom_state.size();
    bytes::store_u64(at, second_blob.size());
    at += 8;
    std::copy(second_blob.begin(), second_blob.end(), at);
    return out;
}

ParseOutcome parse_state(std::span<const std::uint8_t> data, std::uint64_t expected_plugin_id) {
    const std::size_t len = data.size();
    if (len < 8 || bytes::get_u32(data, 0) != kMagic) {
        return NotAnEnvelope{};
    }
    const std::uint32_t version = bytes::get_u32(data, 4);
    // Judged before the full header length, so a short envelope of another version reports its
    // version and not Corrupt.
    if (version != kVersion) {
        return UnsupportedVersion{version};
    }
    if (len < kHeaderSize) {
        return Corrupt{};
    }
    const std::uint64_t plugin_id = bytes::get_u64(data, 8);
    const std::uint32_t n = bytes::get_u32(data, 16);

    ParsedState parsed;
    // The count field is untrusted: room only for what the data can actually hold.
    parsed.values.reserve(std::min<std::size_t>(n, (len - kHeaderSize) / kEntrySize));
    std::size_t at = kHeaderSize;
    for (std::uint32_t i = 0; i < n; ++i) {
        // A count larger than the data ends here, at the first entry that does not fit.
        if (!bytes::fits(len, at, kEntrySize)) {
            return Corrupt{};
        }
        parsed.values.emplace_back(bytes::get_u32(data, at), bytes::get_f64(data, at + 4));
        at += kEntrySize;
    }

    if (!bytes::fits(len, at, 8)) {
        return Corrupt{};
    }
    const std::uint64_t custom_len = bytes::get_u64(data, at);
    at += 8;
    // Length 0 leaves custom_state unset, so an empty blob that was saved reads back as none.
    if (custom_len > 0) {
        if (!bytes::fits(len, at, custom_len)) {
            return Corrupt{};
        }
        const auto first = data.begin() + static_cast<std::ptrdiff_t>(at);
        parsed.custom_state.emplace(first, first + static_cast<std::ptrdiff_t>(custom_len));
        at += static_cast<std::size_t>(custom_len);
    }

    // The second blob may be absent: data that ends after the custom bytes is accepted, and so are
    // fewer than 8 leftover bytes. Once a length is present, its bytes must all be there.
    if (bytes::fits(len, at, 8)) {
        const std::uint64_t second_len = bytes::get_u64(data, at);
        at += 8;
        if (!bytes::fits(len, at, second_len)) {
            return Corrupt{};
        }
        const auto first = data.begin() + static_cast<std::ptrdiff_t>(at);
        parsed.second_blob.assign(first, first + static_cast<std::ptrdiff_t>(second_len));
    }

    // Compared last, so another plug-in's state has to be well formed too and is handed back in
    // full with its id.
    if (plugin_id == expected_plugin_id) {
        return Accepted{std::move(parsed)};
    }
    return ForeignPlugin{std::move(parsed), plugin_id};
}

std::string StateLoadError::display() const {
    if (kind_ == Kind::Malformed) {
        return "malformed state: " + detail_;
    }
    return detail_;
}

}  // namespace plarn::state
