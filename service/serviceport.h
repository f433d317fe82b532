// serviceport: the service control port that the service shell starts when
// [Service] ServicePort is 1 or more: the control threads and, with
// ServiceOXAMode, the action server of the service control actions. Not part
// of this build yet: the start reports SERVICE_ERR_UNAVAILABLE
// (serviceutils.h), starts nothing and creates no thread group.
#pragma once

struct SocketListener;

// Starts the control port: SERVICE_ERR_UNAVAILABLE.
int serviceControlPortStart();

// The control thread group, NULL while no control port runs.
SocketListener *serviceControlGroup();
