#pragma once

// The CC line the emulated meter sniffs: a charger and a sink negotiating over
// USB Power Delivery, BMC-coded at 300 kbit/s and sampled at the capture rate,
// with long idle stretches between the bursts.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kvq::emulator {

// A CC line drawn from the samples where its level changes, produced a batch
// of packets at a time as the line is read; it starts low.
class ToggleLine {
public:
    virtual ~ToggleLine() = default;

    // The next `bytes` bytes of the line: 8 samples a byte, least significant
    // bit first, continuing where the last call ended.
    void fill(std::uint8_t* out, std::size_t bytes);

protected:
    // Called when every queued toggle has been drawn: queues the next batch
    // (after clearToggles()) if it begins before sample `end`.
    virtual void refill(std::uint64_t end) = 0;
    void clearToggles();
    // A packet whose first edge is at `start` (a sample), its edges in
    // seconds from there as packetEdges() gives them.
    void addPacket(std::uint64_t start, const std::vector<double>& edges, double sampleRateHz);

private:
    std::uint64_t m_position = 0;         // the next sample
    std::vector<std::uint64_t> m_toggles; // absolute samples of pending level changes
    std::size_t m_nextToggle = 0;
    bool m_level = false;
};

struct PdTrafficConfig {
    std::uint32_t sampleRateHz = 2000000;
    double firstBurst = 0.2;  // seconds after the capture started
    double burstPeriod = 1.0; // seconds between bursts
    int hardResetEvery = 5;   // every n-th burst ends with a Hard Reset (0: never)
};

class PdTraffic : public ToggleLine {
public:
    explicit PdTraffic(PdTrafficConfig config = {});

    // One packet's line levels as toggle positions (in seconds from its
    // start); the line is low before the first and after the last.
    static std::vector<double> packetEdges(const std::vector<std::uint8_t>& bytes, const char* orderedSet);
    // From the first edge of a packet's preamble to the end of its EOP (of
    // its ordered set for a Hard Reset), in seconds.
    static double packetDuration(std::size_t bytes, bool hardReset);
    // A message's header (revision 3.0, a Source/DFP or a Sink/UFP) and data
    // objects, little-endian as the line sends them.
    static std::vector<std::uint8_t> message(int type, bool fromSource, int id,
                                             const std::vector<std::uint32_t>& data);
    static std::uint32_t fixedPdo(double volts, double amps, std::uint32_t flags = 0);
    static std::uint32_t crc32(const std::uint8_t* data, std::size_t size);

    std::uint64_t burstsStarted() const { return m_bursts; }

private:
    void refill(std::uint64_t end) override;

    PdTrafficConfig m_config;
    std::uint64_t m_nextBurst = 0; // sample of the next burst's first packet
    std::uint64_t m_bursts = 0;
    int m_sourceId = 0;
    int m_sinkId = 0;
};

} // namespace kvq::emulator
