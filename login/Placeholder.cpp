// windows of this area follow
