// replaced by the wire format
