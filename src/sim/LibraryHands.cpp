// What a person reaches of a library by hand: the IE ports from outside,
// the slots only behind the open door.

#include "sim/Library.h"

namespace sim {

std::shared_ptr<Disc> Library::TakeDisc(uint16_t address, std::string& barcodeB,
                                        std::string& error) {
  std::lock_guard lock(mutex_);
  const auto e = Find(address);
  if (!e || (e->type != Type::Slot && e->type != Type::IePort)) {
    error = "no slot or IE port at that address";
    return nullptr;
  }
  if (e->type == Type::Slot && !doorOpen_ && !magazineReleased_) {
    error = "the slots are behind the closed door";
    return nullptr;
  }
  Content* c = ContentOf(*e);
  if (!c->disc) {
    error = "the element is empty";
    return nullptr;
  }
  std::shared_ptr<Disc> disc = std::move(c->disc);
  barcodeB = c->barcodeB;
  *c = Content{};
  return disc;
}

}  // namespace sim
