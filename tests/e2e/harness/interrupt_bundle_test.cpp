// Rows land here.
