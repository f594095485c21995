// Adaptive dictionary encoder. The input first goes through the run-length stage in reverse;
// the result is then parsed greedily into the longest strings the decoder's dictionary holds
// at that moment. The dictionary is the decoder's own model (LzwDecoder and its model step),
// so entries are made one code late and replaced exactly as the decoder does; a trie indexed
// of (node, next byte) edges mirrors it, and stays right when an entry is replaced because a child
// keeps naming its parent's slot, whatever string that slot holds now.
#include "library/codec/lzw_encoder.h"

#include <algorithm>
#include <array>
#include <memory>

#include "library/codec/bit_sink.h"
#include "library/codec/lzw_decoder.h"

namespace kvx::codec {
namespace {

constexpr size_t kMinRunBytes = 4;      // shorter runs cost no more written out
constexpr uint32_t kMaxRunCount = 255;  // count byte after the marker
constexpr uint8_t kEscapedMarkerCount = 0;

// Reverse of the run-length stage: a run of byte b becomes b, 90h, n (n - 1 more copies of
// the byte written last); every 90h in the data becomes 90h, 00h.
void RunLengthEncode(std::span<const uint8_t> data, std::vector<uint8_t>& out) {
    out.clear();
    out.reserve(data.size() + data.size() / 8 + 16);
    size_t i = 0;
    while (i < data.size()) {
        const uint8_t b = data[i];
        size_t run = 1;
        while (i + run < data.size() && data[i + run] == b) ++run;
        i += run;
        if (b == kRunMarker) {
            for (size_t k = 0; k < run; ++k)
                out.insert(out.end(), {kRunMarker, kEscapedMarkerCount});
            continue;
        }
        if (run < kMinRunBytes) {
            out.insert(out.end(), run, b);
            continue;
        }
        out.push_back(b);
        size_t more = run - 1;
        while (more > 0) {
            const size_t n = std::min<size_t>(more, kMaxRunCount - 1);
            out.push_back(kRunMarker);
            out.push_back(static_cast<uint8_t>(n + 1));
            more -= n;
        }
    }
}

// Trie nodes: 0..255 the one-byte strings, 255 + k dictionary entry k. An edge key is
// node * 256 + next byte.
constexpr int kLiteralNodes = 256;
constexpr uint32_t kNoKey = UINT32_MAX;

constexpr int NodeOf(int code) {
    return code < 0 ? -code - 1 : kLiteralNodes - 1 + code;
}
constexpr uint32_t KeyOf(int code, uint8_t next) {
    return static_cast<uint32_t>(NodeOf(code)) * 256u + next;
}

// The trie's edges: key -> entry, open addressing with linear probing, at most half full
// (the dictionary has at most 7935 entries), small enough to stay in cache.
class EdgeTable {
  public:
    uint16_t Find(uint32_t key) const {
        for (uint32_t h = Hash(key);; h = (h + 1) & kMask) {
            if (cells_[h].key == key) return cells_[h].slot;
            if (cells_[h].key == kNoKey) return 0;
        }
    }
    // Key now leads to slot (a later entry with the same string replaces an earlier one).
    void Set(uint32_t key, uint16_t slot) {
        uint32_t h = Hash(key);
        while (cells_[h].key != kNoKey && cells_[h].key != key) h = (h + 1) & kMask;
        cells_[h] = {key, slot};
    }
    // Removes key if it still leads to slot. Later cells of the probe run move back so that
    // every key stays reachable from its home cell.
    void Erase(uint32_t key, uint16_t slot) {
        uint32_t i = Hash(key);
        while (cells_[i].key != key) {
            if (cells_[i].key == kNoKey) return;
            i = (i + 1) & kMask;
        }
        if (cells_[i].slot != slot) return;
        cells_[i] = Cell{};
        for (uint32_t j = (i + 1) & kMask; cells_[j].key != kNoKey; j = (j + 1) & kMask) {
            const uint32_t home = Hash(cells_[j].key);
            // Move j back to i unless its home lies cyclically in (i, j].
            const bool stays = (i < j) ? (home > i && home <= j) : (home > i || home <= j);
            if (!stays) {
                cells_[i] = cells_[j];
                cells_[j] = Cell{};
                i = j;
            }
        }
    }

    void Clear() { cells_.fill(Cell{}); }

  private:
    static constexpr uint32_t kBits = 14;
    static constexpr uint32_t kMask = (1u << kBits) - 1;
    static_assert((1u << kBits) >= 2 * kLzwMaxEntries);
    static uint32_t Hash(uint32_t key) { return (key * 0x9E3779B1u) >> (32 - kBits); }
    struct Cell {
        uint32_t key = kNoKey;
        uint16_t slot = 0;
    };
    std::array<Cell, (1u << kBits)> cells_{};
};

void PutCode(BitSink& sink, const LzwDecoder& model, int code) {
    if (model.mode == 1) {
        if (code < 0) {
            sink.Put(0, 1);
            sink.Put(static_cast<uint32_t>(-code - 1), 8);
        } else {
            sink.Put(1, 1);
            sink.Put(static_cast<uint32_t>(code), model.width_bits);
        }
    } else {
        sink.Put(static_cast<uint32_t>(code + kLzwMode0Offset), model.width_bits);
    }
}

// The model, the edge table and the scratch buffers, kept per thread so that packing many
// small members does not allocate and clear them afresh each time.
struct Workspace {
    LzwDecoder model;
    EdgeTable edges;
    std::vector<uint32_t> key_of_slot;
    std::vector<uint8_t> pre;
};

}  // namespace

// EncodeLzw tells its progress about once per this many bytes of the run-length form.
constexpr size_t kProgressStepBytes = size_t{64} << 10;

std::vector<uint8_t> EncodeLzw(std::span<const uint8_t> data,
                               const std::function<void(uint64_t)>& progress) {
    thread_local auto workspace = std::make_unique<Workspace>();
    Workspace& w = *workspace;
    RunLengthEncode(data, w.pre);
    const std::vector<uint8_t>& pre = w.pre;
    LzwDecoder* const model = &w.model;
    StartLzw(*model);
    EdgeTable* const edges = &w.edges;
    edges->Clear();
    std::vector<uint32_t>& key_of_slot = w.key_of_slot;
    key_of_slot.assign(kLzwSlots, kNoKey);
    BitSink sink;
    sink.Reserve(pre.size() / 2 + 16);

    size_t i = 0;
    size_t next_report = kProgressStepBytes;
    while (i < pre.size()) {
        if (progress && i >= next_report) {
            // The position in the run-length form, as a share of the data.
            progress(static_cast<uint64_t>(static_cast<double>(i) / pre.size() * data.size()));
            next_report = i + kProgressStepBytes;
        }
        const uint8_t first = pre[i];
        int code = -static_cast<int>(first) - 1;
        ++i;
        while (i < pre.size()) {
            const uint16_t next = edges->Find(KeyOf(code, pre[i]));
            if (next == 0) break;
            code = next;
            ++i;
        }
        PutCode(sink, *model, code);
        // The decoder marks every entry on the string's chain as used, and walks at most as
        // many entries as the dictionary holds: a full-round replacement can, in principle,
        // make an entry its own ancestor (the round trip check then refuses the member).
        int walked = 0;
        for (int c = code; c > 0 && walked < kLzwMaxEntries; c = model->prefix[c], ++walked) {
            SetLzwUsage(*model, c, kLzwTouchedUsage);
        }

        const int prev = model->prev_code;
        const int slot = detail::LzwAfterCode(*model, code, first);
        if (slot != 0) {
            uint32_t& key = key_of_slot[slot];
            if (key != kNoKey) edges->Erase(key, static_cast<uint16_t>(slot));
            key = KeyOf(prev, first);
            edges->Set(key, static_cast<uint16_t>(slot));
        }
    }
    // End code.
    if (model->mode == 1) {
        sink.Put(1, 1);
        sink.Put(0, model->width_bits);
    } else {
        sink.Put(kLzwMode0Offset, model->width_bits);
    }
    return sink.Finish();
}

}  // namespace kvx::codec
