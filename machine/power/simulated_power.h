// The power and actions sections of a machine file.
#pragma once

#include <cassert>
#include <iterator>

#include "machine/machine.h"
#include "machine/power/power_facts.h"
#include "machine/simulated/json_field.h"

namespace probix {

struct SimulatedPower {
  // Without a power section the machine is a desktop on mains without a battery.
  PowerStatus status;
  // Whether each PowerAction succeeds, by its value.
  bool action_results[5] = {false, false, false, false, false};

  void load_status(const JsonField& field);
  void load_actions(const JsonField& field);
  bool action_succeeds(PowerAction action) const {
    assert(static_cast<size_t>(action) < std::size(action_results));
    return action_results[static_cast<int>(action)];
  }
};

}  // namespace probix
