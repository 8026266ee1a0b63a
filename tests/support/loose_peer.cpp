#include "support/loose_peer.h"
