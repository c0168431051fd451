int side_service(void) { return 2; }
