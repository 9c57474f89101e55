#pragma once

// The order of the core's locks, the one place it is written down.
//
// A thread that holds a lock of a level may take a lock of a later level,
// never one of an earlier level or a second one of its own level (except
// where a class takes two of the same kind at once with std::scoped_lock).
// Waiting counts as taking: a condition wait, a thread's end, a use count
// falling to 0 (`UseCount::waitIdle`, `closeAndWait`, `Segment::clearCapture`)
// is never begun while holding a lock that the awaited side needs.
//
//  1. Device mutex (`DeviceHost::deviceMutex`, the connector's `QMutex`;
//     only the connector's thread takes it). Held across a handshake, so
//     everything below may be taken under it.
//  2. Shared block (`SharedMemoryHelper::lockBlock`: its depth mutex, then
//     the `QSharedMemory` system lock).
//  3. Error object (`WindowError`'s mutex): a caller with `wait` waits on it
//     for the user's close; the window's thread needs none of 1-2 to close.
//  4. Report reader's bind lock (`ThreadRead::m_bindLock`): takes holds of the
//     stores (their use counts, level 12) under it.
//  5. Capture store's listener lock (`Segment::m_listenerLock`): held while
//     a change listener runs, which takes the decoder's state lock (6).
//  6. Decoder state lock (`DecodeController::m_stateLock`).
//  7. Decoded list lock (`DecodeController::listLock`), then the PD table's
//     lock (`DecodeTableModel::m_modelLock`) under it.
//  8. Sample store lock (`WaveformData::lock()`, shared) and the capture
//     store's count and data locks (`Segment::m_countLock`,
//     `m_dataLock`): each taken alone, with only leaves under it.
//  9. Transport: the send lock (`USBControl::m_sendLock`), then the
//     in-flight lock (`m_flightLock`) under it; the read lock (`m_inLock`)
//     and the slot's lock (`USBDeviceSlot`) alone. The slot drops its lock
//     before it waits for the device's users.
// 10. Capture-end lock (`ThreadRead::m_captureLock`), live bus lock
//     (`LiveBus::lock`).
// 11. Logger lock (`writeLog`): taken under any of the above; it takes
//     nothing and never waits or sleeps while held.
// 12. Use counts (`UseCount`'s mutex): taken under any of the above to take
//     or give back a hold; nothing is taken under it.
//
// The emulator's bus lock (`VirtualUsbBus`) belongs to the test transport:
// its callbacks run without it, as libusb's do.
