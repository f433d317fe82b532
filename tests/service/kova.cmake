# The registry tests start the shell's test service (serviceutils.cmake).
add_dependencies(service_kova_test service_serviceutils_child)
