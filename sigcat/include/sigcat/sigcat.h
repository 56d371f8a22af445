#pragma once
// Everything a client of the catalogue server needs: the component layer,
// the seven interfaces with their identifiers, and the helpers.
#include <sigcat/Com.h>
#include <sigcat/ComUtil.h>
#include <sigcat/Interfaces.h>
