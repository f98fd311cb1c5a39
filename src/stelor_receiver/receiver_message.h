#pragma once
// What the receiver hands downstream: batches of messages in arrival order,
// each a peaks message or the sensor-state snapshot of a heartbeat (always
// followed by the heartbeat's embedded peaks), over one bounded channel.

#include <variant>
#include <vector>

#include "async/bounded_channel.h"
#include "quelto_types/sensor_state_raw.h"
#include "stelor_interface_contract/peaks_message.h"

namespace quelto::stelor_receiver {

// Index 0: Peaks; index 1: Heartbeat.
using ReceiverMessage = std::variant<stelor_interface_contract::PeaksMessage, quelto_types::SensorStateRawV1>;
using ReceiverBatch = std::vector<ReceiverMessage>;
using BatchSender = async::ChannelSender<ReceiverBatch>;
using BatchReceiver = async::ChannelReceiver<ReceiverBatch>;

}  // namespace quelto::stelor_receiver
