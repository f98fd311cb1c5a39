#pragma once
// What a C configuration handle holds: the configuration itself, which the
// client functions copy.

#include "stelor_client/stelor_config.h"

struct StelorConfigHandle {
  quelto::stelor_client::StelorConfig config;
};
