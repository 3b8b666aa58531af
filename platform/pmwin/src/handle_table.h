// Generation-checked handle tables: a handle is 0xT<generation:12><index+1:16>.
// Each reuse of a slot gives it the next generation, and a slot whose
// generations are used up is retired instead of wrapping, so a destroyed
// object's handle never names another object.
// Not synchronised; the owner's lock protects it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace pmwin {

template <class T> class HandleTable {
  public:
    explicit HandleTable(uint32_t tag) : tag_(tag << 28) {}

    uint32_t add(std::shared_ptr<T> obj) {
        uint32_t index;
        if (!free_.empty()) {
            index = free_.back();
            free_.pop_back();
        } else {
            if (slots_.size() >= 0xFFFF) return 0;
            index = uint32_t(slots_.size());
            slots_.emplace_back();
        }
        slots_[index].obj = std::move(obj);
        return tag_ | (uint32_t(slots_[index].generation) << 16) | (index + 1);
    }

    std::shared_ptr<T> get(uint32_t h) const {
        const Slot* s = slot(h);
        return s ? s->obj : nullptr;
    }

    bool remove(uint32_t h) {
        Slot* s = const_cast<Slot*>(slot(h));
        if (!s) return false;
        s->obj.reset();
        if (s->generation == kLastGeneration) return true; // retired: never handed out again
        ++s->generation;
        free_.push_back((h & 0xFFFF) - 1);
        return true;
    }

    template <class Fn> void for_each(Fn&& fn) const {
        for (const Slot& s : slots_)
            if (s.obj) fn(s.obj);
    }

  private:
    static constexpr uint16_t kLastGeneration = 0x0FFF;
    struct Slot {
        std::shared_ptr<T> obj;
        uint16_t generation = 1;
    };
    const Slot* slot(uint32_t h) const {
        if ((h & 0xF0000000u) != tag_) return nullptr;
        const uint32_t index1 = h & 0xFFFF;
        if (index1 == 0 || index1 > slots_.size()) return nullptr;
        const Slot& s = slots_[index1 - 1];
        if (!s.obj || ((h >> 16) & 0x0FFF) != s.generation) return nullptr;
        return &s;
    }
    uint32_t tag_;
    std::vector<Slot> slots_;
    std::vector<uint32_t> free_;
};

} // namespace pmwin
