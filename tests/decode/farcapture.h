#pragma once

// The longest capture the store holds (320 blocks, 171.8 G samples at 2 MHz,
// about a day), idle low throughout in constant buffers that cost no memory,
// with the same short exchange at three places far apart: the start, the
// middle and just before the end.

#include "linebuilder.h"
#include "waveform/segment.h"

#include <cstdint>
#include <vector>

namespace kvqtest {

struct FarCapture {
    using Segment = kvq::waveform::Segment;
    static constexpr std::int64_t kTotalSamples = Segment::kBlocks * Segment::kBlockSamples;

    FarCapture()
    {
        LineBuilder line(2e6);
        line.idle(2e-4);
        line.packet(
            LineBuilder::message(1, 2, true, 0, {LineBuilder::fixedPdo(5, 3), LineBuilder::fixedPdo(9, 2)}));
        line.idle(1e-4);
        line.packet(LineBuilder::message(1, 0, false, 0, {}));
        bits = line.packed();
        const std::int64_t end = kTotalSamples / 8;
        placesInBytes = {0, (std::int64_t(150) << 26) + (std::int64_t(17) << 20) + 12345,
                         end - std::int64_t(bits.size()) - 3};
    }

    // The exchange alone from sample 0: what decoding it is known to give.
    void writeNear(Segment& store) const
    {
        store.setRate(2000);
        store.writeBytes(0, 0, bits.data(), std::int64_t(bits.size()), false);
        store.setSampleCount(std::int64_t(bits.size()) * 8, 0, false);
    }

    void writeFar(Segment& store) const
    {
        store.setRate(2000);
        for (std::int64_t at : placesInBytes)
            store.writeBytes(0, at, bits.data(), std::int64_t(bits.size()), false);
        for (int block = 0; block < Segment::kBlocks; ++block)
            store.setConstantBuffers(0, block, ~std::uint64_t(0), 0); // all but the written ones
        store.setSampleCount(kTotalSamples, 0, false);
    }

    std::vector<std::uint8_t> bits;
    std::vector<std::int64_t> placesInBytes;
};

} // namespace kvqtest
