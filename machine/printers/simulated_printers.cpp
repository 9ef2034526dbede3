#include "machine/printers/simulated_printers.h"

namespace probix {

// A printer is its name alone, or an object with its port and attributes.
void SimulatedPrinters::load(const JsonField& field) {
  for (const JsonField& item : field.items()) {
    PrinterEntry printer;
    if (item.value().is_string()) {
      printer.name = item.as_text();
    } else {
      item.allow_only({"name", "port", "attributes"});
      printer.name = item.at("name").as_text();
      printer.port = item.text("port");
      printer.attributes = item.u32("attributes");
    }
    printers.push_back(std::move(printer));
  }
}

}  // namespace probix
