#include "service/serviceport.h"

#include "service/serviceutils.h"

int serviceControlPortStart() { return SERVICE_ERR_UNAVAILABLE; }

SocketListener *serviceControlGroup() { return nullptr; }
