# The service manager tests start the small service of the service shell tests.
add_dependencies(service_servicewin_test service_serviceutils_child)
