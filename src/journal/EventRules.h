#pragma once
// What makes an event recordable, shared by Journal::Record and the writer thread (which
// answers a refused event at once and commits the others together).

#include "journal/Journal.h"

namespace journal {

// Ok, or why the journal refuses the event whatever the state of the database.
Outcome CheckEvent(const Event& event);

}  // namespace journal
