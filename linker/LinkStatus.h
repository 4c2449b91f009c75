// Why a link cannot be made: a fault in the object, an inputs mistake, or a kind of
// content this linker does not handle, said in the project's one convention for errors
// (common/Status.h). The message names the place and the cause, with numbers as hex() shows
// them.
#pragma once

#include "Hex.h"
#include "Status.h"
